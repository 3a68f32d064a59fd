/*
 * Reads typed fields out of a JSON object while holding at most one error. The public reads go
 * through member, which yields nothing once an error is held, so callers can list their fields and
 * test ok() once at the end. Outputs are written only on success and otherwise keep their earlier
 * value.
 */
#include "auth/json_fields.hpp"

#include <fmt/format.h>

#include <limits>

namespace kivo {
namespace {

LauncherError wrong_type(std::string_view key, std::string_view expected) {
  return LauncherError::json(fmt::format("invalid type for `{}`: expected {}", key, expected));
}

LauncherError missing_field(std::string_view key) { return LauncherError::json(fmt::format("missing field `{}`", key)); }

}  // namespace

// The reader keeps a reference, so the JSON value must outlive it. A non-object sets the error at
// once, which turns the reads that follow into no-ops.
RecordReader::RecordReader(const Json& object) : object_(object) {
  if (!object.is_object()) error_ = LauncherError::json("invalid type: expected a JSON object");
}

const Json* RecordReader::member(std::string_view key, std::string_view alias) const {
  if (error_) return nullptr;
  auto it = object_.find(key);
  // A null under the main key also falls back to the alias, not just an absent one.
  if ((it == object_.end() || it->is_null()) && !alias.empty()) it = object_.find(alias);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void RecordReader::fail_with(const LauncherError& error) {
  // Keeps the first error, so the message names the field that failed first.
  if (!error_) error_ = error;
}

void RecordReader::optional(std::optional<std::string>& out, std::string_view key, std::string_view alias) {
  const Json* value = member(key, alias);
  if (!value) return;
  if (!value->is_string()) return fail_with(wrong_type(key, "a string"));
  out = value->get<std::string>();
}

void RecordReader::optional(std::optional<bool>& out, std::string_view key, std::string_view alias) {
  const Json* value = member(key, alias);
  if (!value) return;
  if (!value->is_boolean()) return fail_with(wrong_type(key, "a boolean"));
  out = value->get<bool>();
}

// An empty result means either absent or failed; ok() tells them apart. With the 32-bit maximum,
// 4294967295 passes and 4294967296 is an error rather than being cut to 0.
std::optional<uint64_t> RecordReader::unsigned_value(std::string_view key, uint64_t max, std::string_view expected) {
  const Json* value = member(key);
  if (!value) return std::nullopt;
  auto number = exact_unsigned(*value);
  if (!number || *number > max) {
    fail_with(wrong_type(key, expected));
    return std::nullopt;
  }
  return number;
}

void RecordReader::optional(std::optional<uint64_t>& out, std::string_view key) {
  if (auto value = unsigned_value(key, std::numeric_limits<uint64_t>::max(), "an unsigned 64-bit integer")) out = *value;
}

void RecordReader::optional(std::optional<uint32_t>& out, std::string_view key) {
  if (auto value = unsigned_value(key, std::numeric_limits<uint32_t>::max(), "an unsigned 32-bit integer"))
    out = static_cast<uint32_t>(*value);
}

// Absent and null both count as missing, but an empty string is accepted.
void RecordReader::required(std::string& out, std::string_view key) {
  std::optional<std::string> value;
  optional(value, key);
  if (!ok()) return;
  if (!value) return fail_with(missing_field(key));
  out = std::move(*value);
}

void RecordReader::required(uint64_t& out, std::string_view key) {
  std::optional<uint64_t> value;
  optional(value, key);
  if (!ok()) return;
  if (!value) return fail_with(missing_field(key));
  out = *value;
}

}  // namespace kivo
