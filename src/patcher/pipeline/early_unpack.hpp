#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/launcher_error.hpp"
#include "patcher/download/arriving_package.hpp"
#include "patcher/pipeline/install_job.hpp"
#include "patcher/unpack/unpack_reporter.hpp"

namespace kivo {

// What the unpacking that began during the download came to: it never began (the package did not arrive
// in chunks, and is still to be unpacked), it ended with the extraction's own outcome, or its task
// crashed.
struct UnpackNotStarted {};
struct UnpackTaskCrashed {
  std::string what;
};
using EarlyUnpackEnd = std::variant<UnpackNotStarted, Status, UnpackTaskCrashed>;

// The unpacking of a package that begins while the package downloads: once the engine fetches it in
// chunks, the entries are extracted into the staging folder as their bytes arrive, their events held
// back, so that little is left to do when the "unpacking" phase comes. Nothing leaves the staging
// folder before the package's digest has matched: a download that fails or a digest that differs
// abandons the work, and the staging folder goes with it.
// Thread contract: one job's thread drives it; the extraction runs on the blocking pool.
class EarlyUnpack {
 public:
  // Starts waiting, on the blocking pool, for the download of `package` to begin in chunks.
  EarlyUnpack(const InstallJob& job, std::filesystem::path package, std::filesystem::path staging);
  ~EarlyUnpack();  // abandons the work unless finish() has taken its outcome
  EarlyUnpack(const EarlyUnpack&) = delete;
  EarlyUnpack& operator=(const EarlyUnpack&) = delete;

  // What the download engine tells which bytes have arrived.
  const std::shared_ptr<ArrivingPackage>& arriving() const { return arriving_; }
  // The download call is over: nothing more arrives.
  void download_ended() { arriving_->end(); }

  // In the "unpacking" phase, after download_ended(): lets the events out, passes a cancel of the job on
  // and waits for the outcome.
  EarlyUnpackEnd finish();

 private:
  std::optional<Status> run();
  void abandon();

  const InstallJob& job_;
  std::filesystem::path package_, staging_;
  std::shared_ptr<ArrivingPackage> arriving_ = std::make_shared<ArrivingPackage>();
  std::atomic<bool> stop_{false};  // the extraction's cancel flag: the job's, or an abandoned package
  UnpackEventGate gate_;
  std::future<std::optional<Status>> outcome_;  // nothing: the package never arrived in chunks
  bool taken_ = false;
};

}  // namespace kivo
