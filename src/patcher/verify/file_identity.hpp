#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kivo {

// What tells one version of a file from another without reading it: any write, replacement or metadata
// change moves at least one of these (the change time cannot be set back by the writer).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of `file` itself (a link is not followed); nothing when it cannot be read.
std::optional<FileIdentity> read_file_identity(const std::filesystem::path& file);
// The identity of the file open as `fd`.
std::optional<FileIdentity> read_file_identity(int fd);

// Whether the identity is old enough to stand for the content read now. File times advance in coarse
// steps, so a write in the same step as the read would leave the identity unchanged: a file whose change
// time lies within `window` of now is not trusted to keep a remembered digest. Every write moves the
// change time, and a writer cannot set it back, so it alone decides.
bool is_settled(const FileIdentity& identity, std::chrono::milliseconds window);

// The clock file times are read from, in nanoseconds since 1970.
int64_t file_clock_now_ns();

}  // namespace kivo
