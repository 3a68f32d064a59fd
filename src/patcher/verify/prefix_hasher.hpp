#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "patcher/verify/sha256.hpp"

namespace kivo {

// The SHA-256 of a file that is still being written, computed on a thread of its own while the writer
// goes on: the writer declares how many bytes from the start hold their final content, and the hasher
// reads them back (from the page cache, where they were just written) and never past that point. The
// digest is then ready moments after the last byte is written, instead of one more full read later.
// A read failure, a file shorter than declared or the stop flag leave it without a digest; the caller
// hashes the finished file instead.
// Thread contract: every member may be called from any thread, one at a time or at once.
class PrefixHasher {
 public:
  // Opens `file` for reading (it must exist); a file that cannot be opened gives a hasher that has
  // failed from the start.
  PrefixHasher(const std::filesystem::path& file, const std::atomic<bool>& stop);
  ~PrefixHasher();  // ends the thread, abandoning the digest
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  // The first `length` bytes of the file are final. A smaller value than one declared before is ignored.
  void advance_to(uint64_t length);
  uint64_t declared() const;
  // Whether the file at `path` is the one this hasher reads (not one created in its place since).
  bool reads(const std::filesystem::path& path) const;

  // Declares `length` bytes final, waits until they are hashed and gives their digest as 64 lower-case
  // hex digits; nothing when the hasher failed, was told of more than `length` bytes, or the stop flag
  // was set. The hasher is spent afterwards.
  std::optional<std::string> finish(uint64_t length);

 private:
  void loop();
  void end_thread();

  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  const std::atomic<bool>& stop_;
  Sha256 digest_;  // touched by the thread only, until it has ended
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the thread: more bytes declared, or closing
  std::condition_variable progress_;  // finish(): more bytes hashed, or failed
  uint64_t declared_ = 0;
  uint64_t hashed_ = 0;
  bool failed_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kivo
