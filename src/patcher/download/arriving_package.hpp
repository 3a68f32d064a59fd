#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "patcher/download/chunk_map.hpp"

namespace kivo {

// Which bytes of a package already hold their final content while the download engine brings it in
// chunks, for work that reads the package as it arrives (its unpacking, beside the download). The engine
// describes a parallel transfer: the chunks on disk when its transfers start, then each chunk it
// records. A streamed download is never described; its readers learn that when the caller ends the
// description, and wait for the finished file instead.
// Thread contract: any thread. Waits look at `stop` at least every 50 ms.
class ArrivingPackage {
 public:
  // The engine: the file's geometry and the chunks already recorded, when the transfers start.
  void begin(const ChunkMap& recorded);
  void chunk_recorded(uint32_t chunk);
  // The caller of the engine, once the call is over: nothing more will arrive.
  void end();

  // Waits until the engine has begun (then the file's length) or the description has ended without it
  // (nothing); nothing as well when `stop` is set.
  std::optional<uint64_t> wait_for_begin(const std::atomic<bool>& stop) const;
  // Waits until the `needed` bytes from `offset` on are final, and gives the length of the run of
  // final bytes from `offset` (at least `needed`); 0 when they never will be (the description ended
  // without them, or `stop` is set).
  uint64_t wait_final(uint64_t offset, uint64_t needed, const std::atomic<bool>& stop) const;

 private:
  uint64_t final_run_locked(uint64_t offset) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<ChunkMap> map_;
  bool ended_ = false;
};

}  // namespace kivo
