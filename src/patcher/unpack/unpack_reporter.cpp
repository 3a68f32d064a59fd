/*
 * Adds up the bytes and files reported by the extraction threads and turns the running totals into
 * progress events, sent straight to the job's reporter or through a gate. Events are built and
 * passed on with the reporter's mutex held, and the gate takes its own mutex inside that, so the
 * lock order is reporter first, gate second.
 */
#include "patcher/unpack/unpack_reporter.hpp"

#include "common/ordered_steps.hpp"

namespace kivo {

void UnpackEventGate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  // Sent under the lock, so a concurrent pass() cannot get a newer event out before the held one.
  if (held_) reporter_.unpack_progress(*held_);
  held_.reset();
}

void UnpackEventGate::pass(const JobReporter& reporter, UnpackProgress event) {
  std::lock_guard lock(mutex_);
  if (open_) {
    reporter.unpack_progress(std::move(event));
    return;
  }
  reporter_ = reporter;
  held_ = std::move(event);
}

UnpackReporter::UnpackReporter(const JobReporter& reporter, uint64_t files_total, uint64_t bytes_total,
                               const OrderedSteps& steps, UnpackEventGate* gate)
    : reporter_(reporter), files_total_(files_total), bytes_total_(bytes_total), steps_(steps), gate_(gate),
      throttle_(reporter.progress_interval()) {}

void UnpackReporter::add_bytes(size_t index, uint64_t bytes, const std::string& shown) {
  std::lock_guard lock(mutex_);
  bytes_done_ += bytes;
  // Bytes of an abandoned entry still count, but it never reaches the throttle.
  if (!steps_.abandoned(index) && throttle_.allow()) emit_locked(percent_of(bytes_done_, bytes_total_), shown);
}

void UnpackReporter::entry_done(size_t index, const std::string& shown) {
  std::lock_guard lock(mutex_);
  ++files_done_;
  if (files_done_ < files_total_ && !steps_.abandoned(index) && throttle_.allow())
    emit_locked(percent_of(bytes_done_, bytes_total_), shown);
}

void UnpackReporter::finish(const std::string& shown) {
  std::lock_guard lock(mutex_);
  // The throttle is not asked, so it cannot swallow the closing event.
  emit_locked(100.0, shown);
}

void UnpackReporter::emit_locked(double percentage, const std::string& shown) {
  UnpackProgress event{.files_done = files_done_, .files_total = files_total_, .bytes_done = bytes_done_,
                       .bytes_total = bytes_total_, .percentage = percentage, .current_file = shown};
  if (gate_) return gate_->pass(reporter_, std::move(event));
  reporter_.unpack_progress(std::move(event));
}

}  // namespace kivo
