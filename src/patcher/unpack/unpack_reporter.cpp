#include "patcher/unpack/unpack_reporter.hpp"

#include "common/ordered_steps.hpp"
#include "patcher/verify/progress_interval.hpp"

namespace kivo {

UnpackReporter::UnpackReporter(const AppContext* app, std::string_view game_id, uint64_t files_total,
                               uint64_t bytes_total, const OrderedSteps& steps)
    : app_(app), game_id_(game_id), files_total_(files_total), bytes_total_(bytes_total), steps_(steps),
      throttle_(progress_interval(app)) {}

void UnpackReporter::add_bytes(size_t index, uint64_t bytes, const std::string& shown) {
  std::lock_guard lock(mutex_);
  bytes_done_ += bytes;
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
  emit_locked(100.0, shown);
}

void UnpackReporter::emit_locked(double percentage, const std::string& shown) {
  emit_unpack_progress(app_, {.game_id = game_id_, .files_done = files_done_, .files_total = files_total_,
                              .bytes_done = bytes_done_, .bytes_total = bytes_total_, .percentage = percentage,
                              .current_file = shown});
}

}  // namespace kivo
