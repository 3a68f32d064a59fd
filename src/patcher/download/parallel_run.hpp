#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "patcher/download/chunk_map.hpp"
#include "patcher/download/download_call.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/verify/prefix_hasher.hpp"

namespace kivo {

// The state one parallel download shares between its transfer thread, its chunk writer and its hasher.
struct ParallelRun {
  ParallelRun(const DownloadCall& c, ChunkMap m, PartFile f)
      : call(c), map(std::move(m)), file(std::move(f)), committed(map.completed_bytes()) {}

  const DownloadCall& call;
  ChunkMap map;  // guarded by map_mutex
  std::mutex map_mutex;
  PartFile file;  // written at explicit offsets by the chunk writer
  std::unique_ptr<PrefixHasher> hasher;  // follows the recorded chunks from the start; null: not hashing

  std::atomic<uint64_t> committed;     // bytes of chunks written and recorded
  std::atomic<uint64_t> in_flight{0};  // bytes received for chunks not yet recorded
  std::atomic<bool> abort{false};      // an error ended the download: no new requests
  std::atomic<bool> stop{false};       // the job was cancelled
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
  mutable std::mutex error_mutex_;
  std::optional<LauncherError> first_error_;
};

}  // namespace kivo
