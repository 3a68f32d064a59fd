/*
 * Builds replies as plain values and then hands them to the HTTP library, with planned faults
 * applied on the way. file_reply() opens the file and settles the range, fault_reply() replaces a
 * normal reply with a planned status, and deliver() sends the result. Small in-memory bodies go
 * out at once; files and shaped replies are streamed piece by piece through a callback.
 */
#include "reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <httplib.h>

#include "byte_range.hpp"

namespace kivo::devservice {
namespace {

constexpr uint64_t kPiece = 256 * 1024;
constexpr std::chrono::milliseconds kRateTick{50};

}  // namespace

std::shared_ptr<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Opening a directory read-only succeeds, so the type is checked on the open descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<OpenFile>(new OpenFile(fd, static_cast<uint64_t>(st.st_size)));
}

OpenFile::~OpenFile() { ::close(fd_); }

// pread() leaves the descriptor's position alone, so several replies can read one OpenFile at
// once. Reaching the end before `length` bytes counts as failure, as when the file shrank after it
// was opened.
bool OpenFile::read_at(uint64_t offset, char* out, size_t length) const {
  while (length > 0) {
    ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

Reply json_reply(int status, const Json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply message_reply(int status, std::string_view text) { return json_reply(status, Json{{"message", text}}); }

Reply file_reply(const std::filesystem::path& path, std::optional<std::string_view> range, bool ignore_range) {
  auto file = OpenFile::open(path);
  if (!file) return message_reply(404, "Not Found");
  Reply r;
  r.content_type = "application/octet-stream";
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.file = file;
  r.file_length = file->size();
  auto wanted = resolve_range(ignore_range ? std::nullopt : range, file->size());
  if (std::holds_alternative<Unsatisfiable>(wanted)) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", file->size()));
    // A 416 carries no file content, so the file is released.
    r.file.reset();
    r.file_length = 0;
  } else if (auto* part = std::get_if<ByteRange>(&wanted)) {
    r.status = 206;
    // The end position is inclusive: the first 100 bytes of a 1000-byte file are "bytes
    // 0-99/1000".
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", part->first, part->last, file->size()));
    r.file_offset = part->first;
    r.file_length = part->length();
  }
  return r;
}

Reply fault_reply(const Fault& fault, const Reply& normal) {
  Reply r;
  // The caller must pass a fault that has a status.
  r.status = *fault.status;
  r.body = fault.body;
  // The size comes from the normal reply's file; without one the header is left out.
  if (r.status == 416 && normal.file)
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", normal.file->size()));
  return r;
}

void deliver(const Reply& reply, httplib::Response& res, const std::optional<Fault>& fault, StopSignal& stop) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  bool shaped = fault && (fault->cut_after || fault->bytes_per_second);
  uint64_t length = reply.body_length();
  if (!shaped && !reply.file) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  if (length == 0 && !(fault && fault->cut_after)) {
    res.set_content("", reply.content_type);
    return;
  }
  // The cut limits what is sent, not the announced length: with 1000 bytes and a cut after 300,
  // the client is told 1000 and the connection closes after 300.
  uint64_t limit = fault && fault->cut_after ? std::min(*fault->cut_after, length) : length;
  // Zero means no rate limit here, so a planned rate of 0 is raised to 1, which also keeps the
  // division below valid.
  uint64_t rate = fault && fault->bytes_per_second ? std::max<uint64_t>(*fault->bytes_per_second, 1) : 0;
  // The callback runs after deliver() has returned. Its copy of the reply keeps the file open,
  // while `stop` is held by reference and must outlive the response.
  auto provider = [reply, limit, rate, &stop](size_t offset, size_t remaining, httplib::DataSink& sink) {
    // Returning false closes the connection: the planned cut, a failed read, or the service stopping.
    if (offset >= limit || stop.stopping()) return false;
    uint64_t n = std::min<uint64_t>({remaining, kPiece, limit - offset});
    if (rate > 0) {
      // At 100000 bytes per second a piece is 5000 bytes followed by a 50 ms wait. At 10 the
      // division gives 0, so one byte goes out per 100 ms.
      n = std::min<uint64_t>(n, std::max<uint64_t>(rate * kRateTick.count() / 1000, 1));
      if (!stop.wait_for(std::chrono::milliseconds(n * 1000 / rate))) return false;
    }
    std::string piece(n, '\0');
    if (reply.file) {
      // `offset` counts from the start of the body, so the start of the range is added to find the
      // place in the file.
      if (!reply.file->read_at(reply.file_offset + offset, piece.data(), n)) return false;
    } else {
      std::copy_n(reply.body.data() + offset, n, piece.data());
    }
    return sink.write(piece.data(), piece.size());
  };
  res.set_content_provider(length, reply.content_type, provider);
}

}  // namespace kivo::devservice
