/*
 * Hashes a file on a background thread while the file is still growing. advance_to() declares how
 * many leading bytes are final, the thread reads and hashes up to that mark, and finish() sets the
 * last mark, waits and returns the digest. The mutex guards the two positions and the closing
 * flag; wake_ signals the thread and progress_ signals finish(). A failure is permanent, and
 * finish() then returns nothing.
 */
#include "patcher/verify/prefix_hasher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <vector>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// How often a waiting side looks at the stop flag, which no one signals.
constexpr auto kStopPoll = 50ms;

}  // namespace

PrefixHasher::PrefixHasher(const std::filesystem::path& file, const std::atomic<bool>& stop) : stop_(stop) {
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    // No thread is started in this case, and finish() sees the flag and returns at once.
    failed_ = true;
    return;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // Started last, when the descriptor it reads from is known to be good.
  thread_ = std::thread([this] { loop(); });
}

PrefixHasher::~PrefixHasher() {
  // Joined before the descriptor is closed, because the loop may still be reading from it.
  end_thread();
  if (fd_ >= 0) ::close(fd_);
}

void PrefixHasher::end_thread() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  // Runs from both finish() and the destructor; the second time there is nothing left to join.
  if (thread_.joinable()) thread_.join();
}

void PrefixHasher::advance_to(uint64_t length) {
  {
    std::lock_guard lock(mutex_);
    // The mark only moves forward, so a late or repeated smaller length has no effect.
    if (length <= declared_) return;
    declared_ = length;
  }
  wake_.notify_one();
}

uint64_t PrefixHasher::declared() const {
  std::lock_guard lock(mutex_);
  return declared_;
}

bool PrefixHasher::reads(const std::filesystem::path& path) const {
  struct stat st {};
  if (fd_ < 0 || ::stat(path.c_str(), &st) != 0) return false;
  // Compares the file, not the name: a path that now leads to a replacement file gives false.
  return st.st_dev == device_ && st.st_ino == inode_;
}

void PrefixHasher::loop() {
  std::vector<std::byte> buffer(kHashReadSize);
  for (;;) {
    uint64_t from = 0, to = 0;
    {
      std::unique_lock lock(mutex_);
      while (!closing_ && declared_ == hashed_ && !stop_.load()) wake_.wait_for(lock, kStopPoll);
      if (closing_) return;
      if (stop_.load()) {
        failed_ = true;
        progress_.notify_all();
        return;
      }
      from = hashed_;
      to = declared_;
    }
    // With 100 bytes hashed and 250 declared, this asks for 150 bytes at offset 100, or one buffer
    // if that is less.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    ssize_t got;
    do {
      got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(from));
    } while (got < 0 && errno == EINTR);
    // Done without the lock: digest_ belongs to this thread until finish() has joined it.
    if (got > 0) digest_.update(std::span(buffer.data(), static_cast<size_t>(got)));
    std::lock_guard lock(mutex_);
    if (got <= 0) {  // a read error, or the file ends before the bytes declared final
      failed_ = true;
      progress_.notify_all();
      return;
    }
    // A short read moves on by what arrived, and the next turn asks for the rest.
    hashed_ += static_cast<uint64_t>(got);
    progress_.notify_all();
  }
}

std::optional<std::string> PrefixHasher::finish(uint64_t length) {
  {
    std::unique_lock lock(mutex_);
    // Bytes beyond length may already be in the digest and cannot be taken out: with 300 declared,
    // finish(200) returns nothing.
    if (failed_ || declared_ > length || stop_.load()) return std::nullopt;
    declared_ = length;
    wake_.notify_one();
    while (!failed_ && hashed_ < length) {
      if (stop_.load()) return std::nullopt;
      progress_.wait_for(lock, kStopPoll);
    }
    if (failed_) return std::nullopt;
  }
  // The join must come before the digest is closed, so that the thread has let go of it.
  end_thread();
  return digest_.finish_hex();
}

}  // namespace kivo
