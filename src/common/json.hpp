#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kivo {

// A non-negative integer, however the value holds it: parsed text gives an unsigned number, a value built
// in code may be a signed one. Fractions and negatives are not.
inline std::optional<uint64_t> exact_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// The JSON text of `value` (compact, or indented by `indent` spaces). Never throws: a string that is not
// UTF-8, which only an operating-system value such as a path or an environment variable can carry, is
// written with U+FFFD in place of its ill-formed bytes. Code that must keep such bytes checks them first.
inline std::string json_text(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Deeper than any document the launcher reads, far shallower than what overflows the stack.
inline constexpr size_t kMaxJsonDepth = 256;

// The JSON value of `text`, or a discarded value when the text is not JSON or nests lists and objects
// more than kMaxJsonDepth deep. Every reader of bytes from outside goes through here: building a deeply
// nested document copies nested values recursively (an ordered object that grows copies its members),
// and a million levels, two megabytes of brackets, overflow the stack.
Json parse_json(std::string_view text);

// `value` with every string and key made valid UTF-8 (each ill-formed sequence becomes U+FFFD), for a
// value that leaves the process as it is rather than as text.
Json with_valid_utf8(Json value);

}  // namespace kivo
