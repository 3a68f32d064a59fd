#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "patcher/download/parallel_run.hpp"

namespace kivo {

// Records chunks whose bytes are all in the part file, off the transfer thread: counts them as
// committed, marks them in the completion map, rewrites the resume-state file, starts their write-back
// to disk and tells the run's hasher how far the file is final from its start (and the request's early
// readers which chunk is). A failure goes to the run's first-error slot.
class ChunkRecorder {
 public:
  ChunkRecorder(ParallelRun& run, std::filesystem::path state_path);
  ~ChunkRecorder();  // records what is queued, then ends the thread
  ChunkRecorder(const ChunkRecorder&) = delete;
  ChunkRecorder& operator=(const ChunkRecorder&) = delete;

  void submit(uint32_t chunk);

 private:
  void loop();
  void record(uint32_t chunk);

  ParallelRun& run_;
  std::filesystem::path state_path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<uint32_t> chunks_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kivo
