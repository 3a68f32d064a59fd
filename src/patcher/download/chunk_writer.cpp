#include "patcher/download/chunk_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/kill_point.hpp"
#include "patcher/download/resume_state.hpp"

namespace kivo {

ChunkWriter::ChunkWriter(ParallelRun& run, std::filesystem::path state_path, size_t transfers)
    : run_(run), state_path_(std::move(state_path)), filling_(transfers), max_blocks_(transfers + kQueuedBlocks),
      thread_([this] { loop(); }) {}

ChunkWriter::~ChunkWriter() {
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
    if (block.block && (block.offset + block.length != offset || block.length == kBlockBytes)) transfer_ended(transfer);
    if (!block.block) block = Item{offset, take_block(), 0};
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

void ChunkWriter::chunk_done(uint32_t chunk) { enqueue(Item{chunk, nullptr, 0}); }

ChunkWriter::Block ChunkWriter::take_block() {
  std::unique_lock lock(mutex_);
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
      wake_.wait(lock, [&] { return closing_ || !items_.empty(); });
      if (items_.empty()) return;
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
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(item.block));
      --blocks_out_;
    }
    room_.notify_one();
  }
}

void ChunkWriter::apply(const Item& item) {
  if (failed_) return;
  if (!item.block) return record(static_cast<uint32_t>(item.offset));
  const std::string_view bytes(reinterpret_cast<const char*>(item.block.get()), item.length);
  if (auto written = run_.file.write_at(item.offset, bytes); !written) {
    failed_ = true;
    run_.store_error(written.error());
  }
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
  kill_point("download.chunk_recorded");
  if (run_.hasher) run_.hasher->advance_to(final_bytes);
  if (const auto& arriving = run_.call.request.arriving) arriving->chunk_recorded(chunk);
}

}  // namespace kivo
