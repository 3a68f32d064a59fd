/*
 * Lets readers consume a package while its chunks are still arriving. The writer calls begin, then
 * chunk_recorded for each chunk, and finally end; each changes the state under one mutex and wakes
 * the readers blocked in the two waits.
 */
#include "patcher/download/arriving_package.hpp"

#include <chrono>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Setting `stop` does not notify the condition variable, so waits wake this often to look at it.
constexpr auto kStopPoll = 50ms;

}  // namespace

void ArrivingPackage::begin(const ChunkMap& recorded) {
  {
    std::lock_guard lock(mutex_);
    map_ = recorded;
  }
  changed_.notify_all();
}

void ArrivingPackage::chunk_recorded(uint32_t chunk) {
  {
    std::lock_guard lock(mutex_);
    // A chunk reported before begin has no map to go into and is dropped.
    if (map_) map_->mark_complete(chunk);
  }
  changed_.notify_all();
}

void ArrivingPackage::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::optional<uint64_t> ArrivingPackage::wait_for_begin(const std::atomic<bool>& stop) const {
  std::unique_lock lock(mutex_);
  while (!map_ && !ended_ && !stop.load()) changed_.wait_for(lock, kStopPoll);
  if (!map_ || stop.load()) return std::nullopt;
  return map_->total_size();
}

// Needs mutex_ held and map_ set. With 100-byte chunks, offset 250 and chunks 2 and 3 complete,
// the run ends at 400 and is 150 long.
uint64_t ArrivingPackage::final_run_locked(uint64_t offset) const {
  const uint64_t total = map_->total_size();
  uint64_t end = offset;
  for (uint64_t chunk = offset / map_->chunk_size(); end < total && map_->is_complete(static_cast<uint32_t>(chunk));
       ++chunk)
    end = map_->first_byte(static_cast<uint32_t>(chunk)) + map_->length(static_cast<uint32_t>(chunk));
  return end > offset ? end - offset : 0;
}

uint64_t ArrivingPackage::wait_final(uint64_t offset, uint64_t needed, const std::atomic<bool>& stop) const {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop.load() || !map_) return 0;
    const uint64_t run = final_run_locked(offset);
    if (run >= needed) return run;
    // Tested after the run, so bytes that were already final can still be read once the
    // description has ended.
    if (ended_) return 0;
    changed_.wait_for(lock, kStopPoll);
  }
}

}  // namespace kivo
