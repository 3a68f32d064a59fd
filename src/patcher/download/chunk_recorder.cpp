/*
 * Takes finished chunks from submit() and records them one by one on a thread of its own, so the
 * transfer thread does not wait for the state file. The mutex guards only the queue and the
 * closing flag; the completion map has its own lock in the run. Hasher and early readers hear of a
 * chunk only once its state is saved.
 */
#include "patcher/download/chunk_recorder.hpp"

#include <fmt/format.h>

#include "common/kill_point.hpp"
#include "patcher/download/resume_state.hpp"

namespace kivo {

// thread_ is declared last in the class, so the queue, mutex and flag exist before loop() first
// uses them.
ChunkRecorder::ChunkRecorder(ParallelRun& run, std::filesystem::path state_path)
    : run_(run), state_path_(std::move(state_path)), thread_([this] { loop(); }) {}

ChunkRecorder::~ChunkRecorder() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ChunkRecorder::submit(uint32_t chunk) {
  {
    std::lock_guard lock(mutex_);
    chunks_.push_back(chunk);
  }
  wake_.notify_one();
}

void ChunkRecorder::loop() {
  for (;;) {
    uint32_t chunk = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !chunks_.empty(); });
      // Empty here means closing: with two chunks still queued at shutdown, both are recorded
      // before the thread returns.
      if (chunks_.empty()) return;
      chunk = chunks_.front();
      chunks_.pop_front();
    }
    // An exception leaving the thread function would end the whole process.
    try {
      record(chunk);
    } catch (const std::exception& e) {
      run_.store_error(LauncherError::other(fmt::format("Disk write task error: {}", e.what())));
    }
  }
}

void ChunkRecorder::record(uint32_t chunk) {
  const uint64_t length = run_.map.length(chunk);  // geometry only: never changes
  run_.file.start_writeback(run_.map.first_byte(chunk), length);
  // Added before the subtraction, so a concurrent progress report may briefly count the chunk
  // twice but does not drop.
  run_.committed += length;
  run_.in_flight -= length;
  // This thread alone writes the resume state, so a copy taken under the lock is saved outside it.
  uint64_t final_bytes = 0;
  const ChunkMap recorded = [&] {
    std::lock_guard lock(run_.map_mutex);
    run_.map.mark_complete(chunk);
    final_bytes = run_.map.leading_complete_bytes();
    return run_.map;
  }();
  if (auto saved = save_resume_state(recorded, state_path_); !saved) return run_.store_error(saved.error());
  kill_point("download.chunk_recorded");
  if (run_.hasher) run_.hasher->advance_to(final_bytes);
  if (const auto& arriving = run_.call.request.arriving) arriving->chunk_recorded(chunk);
}

}  // namespace kivo
