#pragma once
#include <unistd.h>

#include <utility>

namespace kivo {

// Owns a file descriptor and closes it at the end of its scope; a negative one (a failed open) owns
// nothing. release() hands it back, for a close whose failure matters.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace kivo
