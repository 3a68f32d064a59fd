#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "devservice/dev_service.hpp"
#include "stop_signal.hpp"

namespace httplib {
struct Response;
}

namespace kivo::devservice {

// An open file served by positional reads; shared by the response that streams it.
class OpenFile {
 public:
  static std::shared_ptr<OpenFile> open(const std::filesystem::path& path);  // null when not a readable file
  ~OpenFile();
  uint64_t size() const { return size_; }
  // Fills `out` from `offset`; false on a read error or an early end of file.
  bool read_at(uint64_t offset, char* out, size_t length) const;

 private:
  OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// One answer before it is written: status, headers and a body held in memory or read from a file.
struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<OpenFile> file;  // when set, the body is `file_length` bytes of it from `file_offset`
  uint64_t file_offset = 0;
  uint64_t file_length = 0;

  uint64_t body_length() const { return file ? file_length : body.size(); }
};

Reply json_reply(int status, const Json& body);
// {"message": text}: the error body the launcher reads.
Reply message_reply(int status, std::string_view text);
// The file at `path` (404 when it is not a regular file), honouring `range` unless `ignore_range`.
Reply file_reply(const std::filesystem::path& path, std::optional<std::string_view> range, bool ignore_range);
// Turns a status-only fault into a reply; 416 on a file carries "bytes */size".
Reply fault_reply(const Fault& fault, const Reply& normal);

// Writes `reply` into the library's response; a fault's cut and rate shape how the body is sent. Large
// bodies are streamed in pieces, never held in memory.
void deliver(const Reply& reply, httplib::Response& res, const std::optional<Fault>& fault, StopSignal& stop);

}  // namespace kivo::devservice
