#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

// Strict typed readers for the launcher's JSON documents. A required key that is missing, a value of the
// wrong JSON type, or a number that is negative, fractional or too wide is a Json error naming the key.
// An optional key may be absent or null.
Status read_required_string(const Json& object, std::string_view key, std::string& out);
Status read_optional_string(const Json& object, std::string_view key, std::optional<std::string>& out);
Status read_required_u64(const Json& object, std::string_view key, uint64_t& out);
Status read_optional_u64(const Json& object, std::string_view key, std::optional<uint64_t>& out);

// The value as an unsigned integer of at most `max`, or nothing (negative, fractional, too wide, not a number).
std::optional<uint64_t> as_unsigned(const Json& value, uint64_t max = UINT64_MAX);
std::string_view json_type_name(const Json& value);

// Absent optionals become null.
inline Json optional_to_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
inline Json optional_to_json(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// True when some object in `text` names one key twice (nlohmann would silently keep the last one).
bool has_duplicate_keys(std::string_view text);

}  // namespace kivo
