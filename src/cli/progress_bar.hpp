#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kivo {

// The one-line text for a "download-progress", "verify-progress" or "unpack-progress" payload, at most
// `width` characters; nothing for any other event. `moving`: the job is a move, whose "unpack-progress"
// counts files copied.
std::optional<std::string> progress_line(std::string_view event, const Json& payload, size_t width = 100,
                                         bool moving = false);

// 1536 → "1.5 KiB".
std::string human_bytes(uint64_t bytes);

// Redraws one terminal line (carriage return, clear to the end) for each progress event it is shown.
// Not thread-safe: feed it from one thread (kivoctl's event writer).
class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* out, size_t width = 100) : out_(out), width_(width) {}
  void show(std::string_view event, const Json& payload);
  void finish();  // ends the line when something was drawn

 private:
  std::FILE* out_;
  size_t width_;
  bool drawn_ = false;
  bool moving_ = false;  // the last "patch-state" was "moving"
};

}  // namespace kivo
