/*
 * Parses JSON under a nesting limit and repairs text that is not valid UTF-8. Bad input to the
 * parser gives a discarded value, not an exception, so callers must test for it.
 */
#include "common/json.hpp"

#include "common/text.hpp"

namespace kivo {
namespace {

std::string valid_text(std::string text) { return is_utf8(text) ? std::move(text) : lossy_utf8(text); }

// Brackets inside strings do not count; a malformed text is left for the parser to refuse.
bool nests_deeper_than(std::string_view text, size_t limit) {
  // With a limit of 2, "[[1]]" passes and "[[[" stops at its third bracket.
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parse_json(std::string_view text) {
  // Checked before parsing, so too deep a text never reaches the parser.
  if (nests_deeper_than(text, kMaxJsonDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

Json with_valid_utf8(Json value) {
  if (value.is_string()) return valid_text(value.get<std::string>());
  if (value.is_array()) {
    for (auto& item : value) item = with_valid_utf8(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  // Keys cannot be changed in place, so the object is rebuilt; if two keys become equal once
  // repaired, the later one wins.
  Json out = Json::object();
  for (auto& member : value.items()) out[valid_text(member.key())] = with_valid_utf8(std::move(member.value()));
  return out;
}

}  // namespace kivo
