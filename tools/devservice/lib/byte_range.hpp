#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace kivo::devservice {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

struct WholeFile {};
struct Unsatisfiable {};

// What a Range header asks of a file of `size` bytes. One range of the "bytes" unit is honoured
// ("a-b", "a-", "-n"; the end is clipped to the file); a header that is malformed, uses another unit or
// lists several ranges is ignored (the whole file), as HTTP allows. A first byte at or past the end, or
// an empty suffix, cannot be satisfied.
std::variant<WholeFile, ByteRange, Unsatisfiable> resolve_range(std::optional<std::string_view> header, uint64_t size);

}  // namespace kivo::devservice
