/*
 * Parses semantic version text and orders the results, which decides whether a release counts as
 * newer. parse takes the text apart from the right, build metadata first, then the pre-release,
 * then the three core numbers, and gives nothing on a flaw. compare relies on what parse
 * guarantees, above all that numeric identifiers have no leading zeros. Build metadata is checked
 * but not stored, so "1.2.3+a" and "1.2.3+b" compare equal.
 */
#include "update/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace kivo {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" is accepted and "01" is not. A value too large for 64 bits is refused too, since from_chars
// reports it instead of wrapping.
std::optional<uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // "9" ranks below "10" by length, where comparing the characters would put "10" first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a.compare(b);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b);
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // The plus sign has to be handled before the dash, because build metadata may hold dashes: the
  // one in "1.2.3+a-b" starts no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(text.substr(plus + 1)))
      if (!is_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first dash splits and later ones belong to the identifier, so "1.2.3-rc-1" has the single
  // identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion v{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    for (auto id : split_dots(pre)) {
      // number() serves as a test here: it refuses a numeric identifier with a leading zero, which
      // compare_identifiers depends on.
      if (!is_identifier(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

int compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below the release itself.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i)
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c < 0 ? -1 : 1;
  // All shared identifiers are equal here and the longer list wins: "1.0.0-rc" ranks below
  // "1.0.0-rc.1".
  if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

}  // namespace kivo
