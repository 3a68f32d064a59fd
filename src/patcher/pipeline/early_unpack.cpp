/*
 * Extracts a package on the blocking pool while the job's thread is still downloading it. The two
 * sides meet in the arriving package, the stop flag, the event gate and the future that carries
 * the outcome. Either finish() takes that outcome or the destructor abandons the work, and both
 * wait for the task to end.
 */
#include "patcher/pipeline/early_unpack.hpp"

#include <chrono>

#include "common/task_pool.hpp"
#include "patcher/install/file_ops.hpp"
#include "patcher/unpack/package_unpack.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// How often a wait for the extraction looks at the job's cancel flag.
constexpr auto kCancelPoll = 50ms;

}  // namespace

EarlyUnpack::EarlyUnpack(const InstallJob& job, std::filesystem::path package, std::filesystem::path staging)
    : job_(job), package_(std::move(package)), staging_(std::move(staging)) {
  // The task works on this object's members, so the object may not go away before the future is
  // ready.
  auto task = std::make_shared<std::packaged_task<std::optional<Status>()>>([this] { return run(); });
  outcome_ = task->get_future();
  job.app.blocking_pool->submit([task] { (*task)(); });
}

EarlyUnpack::~EarlyUnpack() {
  if (!taken_) abandon();
}

std::optional<Status> EarlyUnpack::run() {
  // An empty result means the staging folder was never touched; abandon() relies on that to leave
  // it alone.
  if (!arriving_->wait_for_begin(stop_)) return std::nullopt;
  (void)remove_tree_if_present(staging_);
  auto final_bytes = [this](uint64_t offset, uint64_t needed) { return arriving_->wait_final(offset, needed, stop_); };
  return unpack_arriving_package(job_.reporter(), job_.app.disk.get(), package_, staging_, stop_, final_bytes, gate_);
}

EarlyUnpackEnd EarlyUnpack::finish() {
  // Set first, so that the destructor does not ask the used future for its outcome again.
  taken_ = true;
  gate_.open();
  // A cancel only raises the flag; the wait goes on until the extraction has returned.
  while (outcome_.wait_for(kCancelPoll) != std::future_status::ready)
    if (job_.cancelled()) stop_ = true;
  try {
    auto outcome = outcome_.get();
    if (!outcome) return UnpackNotStarted{};
    return *outcome;
  } catch (const std::exception& e) {
    return UnpackTaskCrashed{e.what()};
  }
}

// Whatever the extraction wrote is of a package that will not be installed.
void EarlyUnpack::abandon() {
  // The flag is raised before end() so that a waiter woken by it already sees the stop. Removal
  // comes after get(), when nothing writes to the folder any more; a task that threw counts as
  // started.
  stop_ = true;
  arriving_->end();
  bool started = true;
  try {
    started = outcome_.get().has_value();
  } catch (const std::exception&) {
  }
  if (started) (void)remove_tree_if_present(staging_);
}

}  // namespace kivo
