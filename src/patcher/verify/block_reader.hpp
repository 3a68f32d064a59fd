#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace kivo {

// Reads a file from byte `from` up to byte `end` (or its end) block by block, in order. With `ahead`, a
// thread of its own reads the next block while the caller works on the current one, so a caller that
// hashes spends no time copying out of the page cache (without a thread to spare, each block is read
// when it is asked for).
// Thread contract: next() is called from one thread at a time, and not again after it gave an empty
// block or an error.
class BlockReader {
 public:
  BlockReader(int fd, uint64_t from, uint64_t end, size_t block_size, bool ahead);
  ~BlockReader();  // waits for the block being read
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until the next call; empty at the end of the file. An errno when it could not
  // be read.
  std::expected<std::span<const std::byte>, int> next();

 private:
  ssize_t read_at(std::byte* into, uint64_t at) const;
  void read_ahead();

  const int fd_;
  const uint64_t end_;
  const size_t block_size_;
  uint64_t position_;  // where the next block starts; the reading thread's, while there is one
  std::unique_ptr<std::byte[]> blocks_[2];
  int handed_ = -1;  // the block the caller holds; -1: none
  int next_ = 0;     // the block next() gives next

  // The reading thread fills a block while it is free and marks it ready with its outcome (a count or
  // -errno); next() frees the block it handed out before.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_[2] = {false, false};
  ssize_t outcome_[2] = {0, 0};
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kivo
