#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "patcher/download/inflight_record.hpp"
#include "patcher/download/parallel_run.hpp"

namespace kivo {

// Writes the pieces the transfers receive into the part file, and records the chunks whose bytes are all
// there, on a thread of its own: copying a piece out of the receive buffer is several times cheaper than
// writing it into the page cache, so the transfer thread goes back to its sockets sooner and the two
// copies of every byte run on two cores. Each transfer fills a block of its own, so the file sees large
// writes however the transfers interleave (curl hands over 16 KiB at a time). Blocks are written and
// chunks recorded in the order they were handed over, so a chunk is recorded only once every byte given
// before it is in the file. Recording a chunk counts it as committed, marks it in the completion map,
// rewrites the resume-state file, starts its write-back to disk and tells the run's hasher how far the
// file is final from its start (and the request's early readers which chunk is).
// What is written of the chunks not yet recorded goes to the part file's in-flight record, after the
// bytes it describes and at most every 20 ms (and once more when the writer ends), so that a run that
// dies keeps all but the last moments of its transfers for the next one.
// Failures go to the run's first-error slot; after a block that could not be written, nothing more is
// written or recorded.
// Thread contract: every member but the destructor is called from the transfer thread only.
class ChunkWriter {
 public:
  static constexpr size_t kBlockBytes = 256 << 10;
  // Blocks handed over and not yet written, at most; write() waits for one beyond that.
  static constexpr size_t kQueuedBlocks = 10;

  // `transfers`: how many transfers write at once, numbered from 0.
  ChunkWriter(ParallelRun& run, std::filesystem::path state_path, size_t transfers);
  ~ChunkWriter();  // writes and records what was handed over, then ends the thread
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Copies `bytes` that `transfer` received, to be written at `offset` of the part file.
  void write(size_t transfer, uint64_t offset, std::string_view bytes);
  // The transfer has ended, its chunk whole or not: what it received is handed over.
  void transfer_ended(size_t transfer);
  // Every byte of `chunk` has been handed over, the last by `transfer`: the chunk is recorded once
  // they are written.
  void chunk_done(size_t transfer, uint32_t chunk);
  // Hands over the blocks that transfers have been filling for longer than `age`, so that a slow
  // transfer's bytes reach the file (and its in-flight record) soon after they arrive.
  void hand_over_older_than(std::chrono::milliseconds age);

 private:
  using Clock = std::chrono::steady_clock;
  using Block = std::unique_ptr<std::byte[]>;
  struct Item {
    uint64_t offset = 0;  // in the file; for the end of a chunk, the chunk
    Block block;          // null: the end of a chunk
    size_t length = 0;
    Clock::time_point started{};  // when its first byte was copied in
  };
  Block take_block();
  void enqueue(Item item);
  void loop();
  void apply(const Item& item);
  void note_written(const Item& item);
  void record(uint32_t chunk);
  void save_inflight(bool whatever_the_time);

  ParallelRun& run_;
  std::filesystem::path state_path_;
  std::vector<Item> filling_;  // each transfer's block being filled; touched by the transfer thread only
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: an item queued, or closing
  std::condition_variable room_;  // write(): a block written
  std::deque<Item> items_;
  std::vector<Block> spare_;  // written blocks, for the next pieces
  size_t blocks_out_ = 0;     // blocks being filling, queued or being written
  const size_t max_blocks_;
  bool closing_ = false;
  // Touched by the thread only:
  bool failed_ = false;       // a block could not be written
  InflightRecord inflight_;   // what is written of the chunks not recorded
  bool inflight_changed_ = false;
  Clock::time_point inflight_saved_{};
  std::chrono::milliseconds save_interval_;
  std::thread thread_;
};

}  // namespace kivo
