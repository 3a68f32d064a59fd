#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "patcher/download/chunk_map.hpp"
#include "patcher/download/download_call.hpp"
#include "patcher/download/inflight_record.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/verify/prefix_hasher.hpp"

namespace kivo {

// The state one parallel download shares between its transfer thread, its chunk writer and its hasher.
struct ParallelRun {
  // `partial`: the bytes already written of chunks not complete, by chunk (from the file's in-flight
  // record), which the transfers continue instead of fetching again.
  ParallelRun(const DownloadCall& c, ChunkMap m, PartFile f, std::map<uint32_t, InflightRun> partial)
      : call(c), map(std::move(m)), file(std::move(f)), partial(std::move(partial)),
        committed(map.completed_bytes()), in_flight(sum_of(this->partial)) {}

  const DownloadCall& call;
  ChunkMap map;  // guarded by map_mutex
  std::mutex map_mutex;
  PartFile file;  // written at explicit offsets by the chunk writer
  const std::map<uint32_t, InflightRun> partial;  // as found when the run began
  std::unique_ptr<PrefixHasher> hasher;  // follows the recorded chunks from the start; null: not hashing

  std::atomic<uint64_t> committed;  // bytes of chunks written and recorded
  std::atomic<uint64_t> in_flight;  // bytes kept of chunks not yet recorded (received, or written earlier)
  std::atomic<bool> abort{false};   // an error ended the download: no new requests
  std::atomic<bool> stop{false};    // the job was cancelled
  std::atomic<bool> paused{false};

  uint64_t total() const { return map.total_size(); }

  // Keeps the first error only, and stops the other transfers.
  void store_error(LauncherError error) {
    {
      std::lock_guard lock(error_mutex_);
      if (!first_error_) first_error_ = std::move(error);
    }
    abort = true;
  }
  std::optional<LauncherError> first_error() const {
    std::lock_guard lock(error_mutex_);
    return first_error_;
  }

 private:
  static uint64_t sum_of(const std::map<uint32_t, InflightRun>& runs) {
    uint64_t sum = 0;
    for (const auto& [chunk, run] : runs) sum += run.written;
    return sum;
  }

  mutable std::mutex error_mutex_;
  std::optional<LauncherError> first_error_;
};

}  // namespace kivo
