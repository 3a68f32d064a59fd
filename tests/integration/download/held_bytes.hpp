#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "patcher/download/inflight_record.hpp"
#include "patcher/download/resume_state.hpp"

namespace kivo::testing {

struct ByteRange {
  uint64_t first = 0, last = 0;
  bool overlaps(const ByteRange& other) const { return first <= other.last && other.first <= last; }
};

// The bytes a part file holds for sure, as its records say: the chunks of its resume state and the
// runs of its in-flight record that still read back as written. Nothing when it has no resume state.
inline std::vector<ByteRange> held_bytes(const std::filesystem::path& part) {
  std::vector<ByteRange> held;
  const auto map = read_resume_state(part);
  if (!map) return held;
  for (uint32_t chunk = 0; chunk < map->chunk_count(); ++chunk)
    if (map->is_complete(chunk)) held.push_back({map->first_byte(chunk), map->last_byte(chunk)});
  if (const auto inflight = read_inflight_record(part))
    for (const auto& [chunk, run] : usable_runs(*inflight, part, *map))
      held.push_back({map->first_byte(chunk), map->first_byte(chunk) + run.written - 1});
  return held;
}

// The bytes a request's Range header asks for ("bytes=A-B" or "bytes=A-"), the whole file without one;
// nothing for the one-byte probe.
inline std::optional<ByteRange> asked_bytes(const std::optional<std::string>& range, uint64_t size) {
  if (!range || *range == "-" || range->empty()) return ByteRange{0, size - 1};
  if (*range == "bytes=0-0") return std::nullopt;
  static const std::regex form(R"(bytes=(\d+)-(\d*))");
  std::smatch m;
  if (!std::regex_match(*range, m, form)) return ByteRange{0, size - 1};
  return ByteRange{std::stoull(m[1]), m[2].length() ? std::stoull(m[2]) : size - 1};
}

}  // namespace kivo::testing
