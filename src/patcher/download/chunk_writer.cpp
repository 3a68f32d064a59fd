/*
 * Takes whole chunks held in memory and, on one thread of its own, writes them to the part file,
 * counts them and saves the resume state. Jobs run in the order submitted. A chunk is marked
 * complete only after its write succeeded, so the saved map does not claim bytes that were never
 * written.
 */
#include "patcher/download/chunk_writer.hpp"

#include <fmt/format.h>

#include "common/kill_point.hpp"
#include "patcher/download/resume_state.hpp"

namespace kivo {

ChunkWriter::ChunkWriter(ParallelRun& run, std::filesystem::path state_path, std::function<void(size_t)> on_written)
    : run_(run), state_path_(std::move(state_path)), on_written_(std::move(on_written)), thread_([this] { loop(); }) {}

ChunkWriter::~ChunkWriter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ChunkWriter::submit(size_t slot, uint32_t chunk, const char* data) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{slot, chunk, data});
  }
  wake_.notify_one();
}

void ChunkWriter::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      // Reached with an empty queue only when closing, so jobs queued before shutdown are still
      // written.
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    try {
      write_and_record(job);
    } catch (const std::exception& e) {
      run_.store_error(LauncherError::other(fmt::format("Disk write task error: {}", e.what())));
    }
    // Runs after failures and exceptions too; otherwise the slot's buffer would never be released.
    on_written_(job.slot);
  }
}

void ChunkWriter::write_and_record(const Job& job) {
  const uint64_t length = run_.map.length(job.chunk);  // geometry only: never changes
  const uint64_t offset = run_.map.first_byte(job.chunk);
  auto written = run_.file.write_at(offset, std::string_view(job.data, length));
  // Subtracted before the result is checked, so a failed write leaves no bytes counted as in
  // flight.
  run_.in_flight -= length;
  if (!written) return run_.store_error(written.error());
  run_.file.start_writeback(offset, length);
  run_.committed += length;
  // This thread alone writes the resume state, so a copy taken under the lock is saved outside it.
  const ChunkMap recorded = [&] {
    std::lock_guard lock(run_.map_mutex);
    run_.map.mark_complete(job.chunk);
    return run_.map;
  }();
  if (auto saved = save_resume_state(recorded, state_path_); !saved) run_.store_error(saved.error());
  kill_point("download.chunk_recorded");
}

}  // namespace kivo
