/*
 * Reduces a file's stat record to a comparable identity and judges whether its change time is old
 * enough to rely on. Reading by path and by descriptor both end in identity_of, so their results
 * can be compared field by field.
 */
#include "patcher/verify/file_identity.hpp"

#include <sys/stat.h>

#include <ctime>

namespace kivo {
namespace {

// Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2'000'000'005.
int64_t nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> read_file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

int64_t file_clock_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool is_settled(const FileIdentity& identity, std::chrono::milliseconds window) {
  const int64_t newest_allowed = file_clock_now_ns() - std::chrono::nanoseconds(window).count();
  // Strict: a change time exactly `window` ago, or in the future, is not settled.
  return identity.ctime_ns < newest_allowed;
}

}  // namespace kivo
