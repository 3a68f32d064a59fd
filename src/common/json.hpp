#pragma once
#include <cstdint>
#include <optional>

#include "core/json.hpp"

namespace kivo {

// A non-negative integer, however the value holds it: parsed text gives an unsigned number, a value built
// in code may be a signed one. Fractions and negatives are not.
inline std::optional<uint64_t> exact_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}
}  // namespace kivo
