#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/jobs/job_reporter.hpp"

namespace kivo {

class OrderedSteps;

// The "unpack-progress" events of an unpacking that runs ahead of its phase: held back until open(),
// when the latest of them leaves at once; later ones leave as they come. Thread-safe.
class UnpackEventGate {
 public:
  void open();
  // Sends the event now when the gate is open, else keeps it as the latest.
  void pass(const JobReporter& reporter, UnpackProgress event);

 private:
  std::mutex mutex_;
  bool open_ = false;
  JobReporter reporter_;  // of the event held
  std::optional<UnpackProgress> held_;
};

// The "unpack-progress" events of one extraction, fed by all of its threads. The counters, the throttle
// and the emission share one lock, so events leave one at a time with bytes and files never going back.
// `files_done` counts the entries finished so far. Entries that run in vain (an earlier one has failed)
// stay silent.
class UnpackReporter {
 public:
  // `gate` (may be null: events leave at once) holds the events back until the unpacking phase.
  UnpackReporter(const JobReporter& reporter, uint64_t files_total, uint64_t bytes_total, const OrderedSteps& steps,
                 UnpackEventGate* gate = nullptr);

  // After `bytes` more of entry `index` are written.
  void add_bytes(size_t index, uint64_t bytes, const std::string& shown);
  // After entry `index` is complete. The last entry to finish leaves its event to finish().
  void entry_done(size_t index, const std::string& shown);
  // The closing event (every file, 100%) once all threads have ended.
  void finish(const std::string& shown);

 private:
  void emit_locked(double percentage, const std::string& shown);

  const JobReporter& reporter_;
  uint64_t files_total_, bytes_total_;
  const OrderedSteps& steps_;
  UnpackEventGate* gate_;
  std::mutex mutex_;
  uint64_t files_done_ = 0, bytes_done_ = 0;
  ProgressThrottle throttle_;
};

}  // namespace kivo
