#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "patcher/download/parallel_run.hpp"

namespace kivo {

// Writes finished chunks at their offsets off the transfer thread, then records each one in the
// completion map and the resume-state file. A failure goes to the run's first-error slot. After each
// chunk `on_written(slot)` says that the slot's buffer may be reused (called on the writer thread).
class ChunkWriter {
 public:
  ChunkWriter(ParallelRun& run, std::filesystem::path state_path, std::function<void(size_t slot)> on_written);
  ~ChunkWriter();  // writes what is queued, then ends the thread
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // `data` must stay untouched until on_written(slot).
  void submit(size_t slot, uint32_t chunk, const char* data);

 private:
  struct Job {
    size_t slot;
    uint32_t chunk;
    const char* data;
  };
  void loop();
  void write_and_record(const Job& job);

  ParallelRun& run_;
  std::filesystem::path state_path_;
  std::function<void(size_t)> on_written_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kivo
