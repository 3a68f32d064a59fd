/*
 * Gathers received bytes into one block per transfer and passes full or ended blocks through a
 * queue to a single thread that writes them to the part file. Block items and end-of-chunk markers
 * share that queue, so its order alone guarantees that a chunk's bytes are written before it is
 * recorded. The mutex guards only the queue, the spare blocks and their count; the blocks being
 * filled belong to the calling side and the in-flight record to the writing thread. Written blocks
 * return to the spare list, which is what lets a waiting write() go on.
 */
#include "patcher/download/chunk_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/kill_point.hpp"
#include "patcher/download/resume_state.hpp"

namespace kivo {

using namespace std::chrono_literals;

// The thread starts in the last initializer because loop() uses the members set up before it.
ChunkWriter::ChunkWriter(ParallelRun& run, std::filesystem::path state_path, size_t transfers)
    : run_(run), state_path_(std::move(state_path)), filling_(transfers), max_blocks_(transfers + kQueuedBlocks),
      inflight_{run.total(), run.map.chunk_size(), run.call.request.package_digest.value_or(""), run.partial},
      save_interval_(std::max(run.call.delays.scaled(20ms), 1ms)), thread_([this] { loop(); }) {}

ChunkWriter::~ChunkWriter() {
  // Partly filled blocks must be queued before closing_ is set: loop() leaves only once the queue
  // is empty, so they still get written.
  for (size_t transfer = 0; transfer < filling_.size(); ++transfer) transfer_ended(transfer);
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ChunkWriter::write(size_t transfer, uint64_t offset, std::string_view bytes) {
  Item& block = filling_[transfer];
  while (!bytes.empty()) {
    // A full block stays here until more bytes come or the transfer ends. With 250 KiB held, a 16
    // KiB piece adds 6 KiB, then the next pass hands the block over and starts another with the
    // remaining 10 KiB.
    if (block.block && (block.offset + block.length != offset || block.length == kBlockBytes)) transfer_ended(transfer);
    if (!block.block) block = Item{offset, take_block(), 0, Clock::now()};
    const size_t length = std::min(bytes.size(), kBlockBytes - block.length);
    std::memcpy(block.block.get() + block.length, bytes.data(), length);
    block.length += length;
    offset += length;
    bytes.remove_prefix(length);
  }
}

void ChunkWriter::transfer_ended(size_t transfer) {
  if (filling_[transfer].block) enqueue(std::exchange(filling_[transfer], Item{}));
}

void ChunkWriter::chunk_done(size_t transfer, uint32_t chunk) {
  transfer_ended(transfer);
  enqueue(Item{chunk, nullptr, 0, {}});
}

void ChunkWriter::hand_over_older_than(std::chrono::milliseconds age) {
  const auto now = Clock::now();
  for (size_t transfer = 0; transfer < filling_.size(); ++transfer)
    if (filling_[transfer].block && now - filling_[transfer].started >= age) transfer_ended(transfer);
}

ChunkWriter::Block ChunkWriter::take_block() {
  std::unique_lock lock(mutex_);
  // The caller holds no block for this transfer, so at the limit at least kQueuedBlocks + 1 blocks
  // are queued or being written, and the writer will free one.
  room_.wait(lock, [&] { return blocks_out_ < max_blocks_; });
  ++blocks_out_;
  if (spare_.empty()) return std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
  Block block = std::move(spare_.back());
  spare_.pop_back();
  return block;
}

void ChunkWriter::enqueue(Item item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void ChunkWriter::loop() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      // A record left unsaved is saved once the transfers go quiet, not only at the next block.
      if (!wake_.wait_for(lock, save_interval_, [&] { return closing_ || !items_.empty(); })) {
        lock.unlock();
        save_inflight(false);
        continue;
      }
      if (items_.empty()) break;
      item = std::move(items_.front());
      items_.pop_front();
    }
    try {
      apply(item);
    } catch (const std::exception& e) {
      run_.store_error(LauncherError::other(fmt::format("Disk write task error: {}", e.what())));
    }
    if (!item.block) continue;
    {
      // Reached after a failed write too; otherwise blocks would run out and write() would wait
      // forever.
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(item.block));
      --blocks_out_;
    }
    room_.notify_one();
  }
  save_inflight(true);
}

void ChunkWriter::apply(const Item& item) {
  if (failed_) return;
  if (!item.block) return record(static_cast<uint32_t>(item.offset));
  const std::string_view bytes(reinterpret_cast<const char*>(item.block.get()), item.length);
  if (auto written = run_.file.write_at(item.offset, bytes); !written) {
    failed_ = true;
    run_.store_error(written.error());
    return;
  }
  note_written(item);
  save_inflight(false);
}

// Extends the written run of each chunk the block continues (a block may end one chunk and begin the
// next), with the check of its new last bytes.
void ChunkWriter::note_written(const Item& item) {
  const auto& map = run_.map;  // geometry only: never changes
  const uint64_t end = item.offset + item.length;
  // With 1 MiB chunks, a 256 KiB block at 896 KiB brings chunk 0 from 896 to 1024 KiB written and
  // gives chunk 1 its first 128 KiB.
  for (auto chunk = static_cast<uint32_t>(item.offset / map.chunk_size()); chunk < map.chunk_count(); ++chunk) {
    const uint64_t chunk_first = map.first_byte(chunk);
    if (chunk_first >= end) break;
    const uint64_t from = std::max(item.offset, chunk_first);
    const uint64_t to = std::min(end, chunk_first + map.length(chunk));
    auto& run = inflight_.runs[chunk];
    if (chunk_first + run.written != from) {  // not the continuation of what is on record
      // The lookup above created an empty entry, which must not reach the record.
      if (run.written == 0) inflight_.runs.erase(chunk);
      continue;
    }
    run.written = to - chunk_first;
    // The check covers only bytes this block added, as earlier ones are no longer in memory.
    run.tail_length = tail_length_for(to - from);
    const auto* tail = reinterpret_cast<const char*>(item.block.get()) + (to - item.offset - run.tail_length);
    run.tail_crc = tail_check({tail, run.tail_length});
    inflight_changed_ = true;
  }
}

void ChunkWriter::save_inflight(bool whatever_the_time) {
  if (failed_ || !inflight_changed_) return;
  const auto now = Clock::now();
  // inflight_changed_ stays set here, so a later block or the idle timeout in loop() saves the
  // change.
  if (!whatever_the_time && now - inflight_saved_ < save_interval_) return;
  inflight_saved_ = now;
  inflight_changed_ = false;
  // Best effort: without it a later run only fetches these bytes again.
  (void)save_inflight_record(inflight_, run_.call.request.part_path);
}

void ChunkWriter::record(uint32_t chunk) {
  const uint64_t length = run_.map.length(chunk);  // geometry only: never changes
  run_.file.start_writeback(run_.map.first_byte(chunk), length);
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
  // Dropped only after the resume state is saved, so a crash in between leaves the chunk in both
  // records rather than in neither.
  if (inflight_.runs.erase(chunk) > 0) inflight_changed_ = true;
  kill_point("download.chunk_recorded");
  // Chunks can finish out of order: with 1 MiB chunks 0 and 2 recorded, this is 1 MiB; recording
  // chunk 1 moves it to 3 MiB.
  if (run_.hasher) run_.hasher->advance_to(final_bytes);
  if (const auto& arriving = run_.call.request.arriving) arriving->chunk_recorded(chunk);
}

}  // namespace kivo
