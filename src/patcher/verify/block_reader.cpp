/*
 * Hands out a file range as successive blocks, read on demand or by a thread working ahead. With
 * the thread, two buffers alternate: it fills a free one and marks it ready, while next() waits
 * for that mark and frees the buffer given out before. The descriptor is not closed here and must
 * stay open until the destructor has joined the thread.
 */
#include "patcher/verify/block_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace kivo {

BlockReader::BlockReader(int fd, uint64_t from, uint64_t end, size_t block_size, bool ahead)
    : fd_(fd), end_(end), block_size_(block_size), position_(from) {
  blocks_[0] = std::make_unique_for_overwrite<std::byte[]>(block_size);
  if (!ahead || from >= end) return;
  blocks_[1] = std::make_unique_for_overwrite<std::byte[]>(block_size);
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {  // no thread to spare: next() reads each block itself
  }
}

BlockReader::~BlockReader() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the reading thread cannot miss it between testing its condition and
    // going to sleep.
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ssize_t BlockReader::read_at(std::byte* into, uint64_t at) const {
  if (at >= end_) return 0;
  // The last block is cut at `end_`: with blocks of 64 and an end of 100, the read at 64 asks for
  // 36 bytes.
  const auto want = static_cast<size_t>(std::min<uint64_t>(block_size_, end_ - at));
  for (;;) {
    const ssize_t got = ::pread(fd_, into, want, static_cast<off_t>(at));
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
  }
}

void BlockReader::read_ahead() {
  for (int block = 0;; block ^= 1) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !ready_[block]; });
      if (closing_) return;
    }
    // Read without the lock, so next() can hand out the other block meanwhile.
    const ssize_t got = read_at(blocks_[block].get(), position_);
    {
      std::lock_guard lock(mutex_);
      ready_[block] = true;
      outcome_[block] = got;
    }
    changed_.notify_all();
    if (got <= 0) return;  // the end, or an error: nothing follows
    position_ += static_cast<uint64_t>(got);
  }
}

std::expected<std::span<const std::byte>, int> BlockReader::next() {
  ssize_t got = 0;
  if (!thread_.joinable()) {
    got = read_at(blocks_[0].get(), position_);
    if (got > 0) position_ += static_cast<uint64_t>(got);
    handed_ = 0;
  } else {
    std::unique_lock lock(mutex_);
    // On the first call nothing is handed out yet, so there is nothing to free.
    if (handed_ >= 0) {
      ready_[handed_] = false;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return ready_[next_]; });
    got = outcome_[next_];
    handed_ = std::exchange(next_, next_ ^ 1);
  }
  if (got < 0) return std::unexpected(static_cast<int>(-got));
  return std::span<const std::byte>(blocks_[handed_].get(), static_cast<size_t>(got));
}

}  // namespace kivo
