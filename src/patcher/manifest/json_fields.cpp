/*
 * Reads single typed fields out of a parsed JSON object and returns a Status that names the
 * offending key. Numbers pass through one range-checked conversion, and type errors share one
 * description of the value found. Optional readers clear their output first, while required ones
 * write it only on success. The duplicate-key check is a separate pass over the raw text, because
 * a parsed document no longer shows that a key was repeated.
 */
#include "patcher/manifest/json_fields.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace kivo {
namespace {

// Null means the key is absent. A key holding JSON null gives a valid pointer, so a required field
// set to null is reported as a wrong type, not as missing.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

LauncherError missing(std::string_view key) { return LauncherError::json(fmt::format("missing field `{}`", key)); }

LauncherError wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  return LauncherError::json(fmt::format("invalid type for `{}`: {}, expected {}", key, json_type_name(value), expected));
}

}  // namespace

std::string_view json_type_name(const Json& value) {
  if (value.is_number_float()) return "floating point number";
  // type_name() says just "number" for any numeric value, which would not explain why a reader
  // refused it; -3 is named "negative integer" here.
  if (value.is_number_integer() && !exact_unsigned(value)) return "negative integer";
  return value.type_name();
}

// The limit is inclusive: with UINT32_MAX, 4294967295 passes and 4294967296 gives nothing.
std::optional<uint64_t> as_unsigned(const Json& value, uint64_t max) {
  auto v = exact_unsigned(value);
  if (!v || *v > max) return std::nullopt;
  return v;
}

Status read_required_string(const Json& object, std::string_view key, std::string& out) {
  const Json* v = member(object, key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(wrong_type(key, *v, "a string"));
  out = v->get<std::string>();
  return {};
}

Status read_optional_string(const Json& object, std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(object, key);
  // Cleared before any check, so neither an absent key nor a failure leaves an earlier value
  // behind.
  out.reset();
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(wrong_type(key, *v, "a string"));
  out = v->get<std::string>();
  return {};
}

Status read_required_u64(const Json& object, std::string_view key, uint64_t& out) {
  const Json* v = member(object, key);
  if (!v) return fail(missing(key));
  auto n = as_unsigned(*v);
  if (!n) return fail(wrong_type(key, *v, "an unsigned 64-bit integer"));
  out = *n;
  return {};
}

Status read_optional_u64(const Json& object, std::string_view key, std::optional<uint64_t>& out) {
  const Json* v = member(object, key);
  out.reset();
  if (!v || v->is_null()) return {};
  auto n = as_unsigned(*v);
  if (!n) return fail(wrong_type(key, *v, "an unsigned 64-bit integer"));
  out = n;
  return {};
}

namespace {

// Tracks the keys of every open object; the SAX parse stops at the first repeated key.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  // Tells a stop at a repeated key from a stop at a syntax error, since sax_parse returns false
  // for both.
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Each object gets its own key set, so {"a":{"a":1}} is fine while {"a":1,"a":2} stops at the
    // second "a".
    open_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!open_.back().insert(name).second) duplicate = true;
    return !duplicate;
  }
  bool end_object() override {
    // Back to the enclosing object's keys; the next object in a list starts with an empty set.
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Ends the parse without throwing and leaves `duplicate` as it was.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> open_;
};

}  // namespace

bool has_duplicate_keys(std::string_view text) {
  DuplicateKeyFinder finder;
  try {
    // The result is not used because false is ambiguous; `duplicate` holds the answer.
    Json::sax_parse(text, &finder);
  } catch (const std::exception&) {
    return false;  // not JSON at all: the ordinary parse reports that
  }
  return finder.duplicate;
}

}  // namespace kivo
