/*
 * Byte-level text helpers: trimming, ASCII case folding and UTF-8 checking. Trimming measures one
 * white-space code point at a time from either end. Both UTF-8 functions walk the bytes through
 * sequence_at, which gives the length to advance by and whether those bytes are well formed, so
 * they agree on what is ill-formed.
 */
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace kivo {
namespace {

// Length of a white-space code point starting at text[i] (0 when there is none).
size_t space_at(std::string_view text, size_t i) {
  // Unsigned, because a plain char may be negative for bytes from 0x80 up.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto tail = text.substr(i);
  static constexpr std::array<std::string_view, 18> multi = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
  for (auto m : multi)
    if (tail.starts_with(m)) return m.size();
  if (tail.starts_with("\xE2\x81\x9F")) return 3;
  return 0;
}

// Length of the white-space code point that ends exactly at `end`, or 0. It tries starts one to
// three bytes back and accepts one only if its length reaches `end`: for E2 80 83 the first two
// tries give 0 and the third gives 3.
size_t space_before(std::string_view text, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    size_t n = space_at(text, end - len);
    if (n == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// Changes only A to Z, so the bytes of multi-byte characters pass through untouched.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

namespace {

// How a well-formed UTF-8 sequence starting with a lead byte goes on: its length and the range its second
// byte must fall in (narrower than 80..BF where that excludes overlong forms, surrogates and values above
// U+10FFFF).
struct LeadRule {
  size_t length;
  unsigned char second_low, second_high;
};

// No rule for 80..BF, which only continue a sequence, for C0 and C1, which could only start
// overlong forms, or for F5 and above, which would exceed U+10FFFF.
std::optional<LeadRule> lead_rule(unsigned char c) {
  if (c < 0x80) return LeadRule{1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return LeadRule{2, 0x80, 0xBF};
  if (c == 0xE0) return LeadRule{3, 0xA0, 0xBF};
  if (c == 0xED) return LeadRule{3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return LeadRule{3, 0x80, 0xBF};
  if (c == 0xF0) return LeadRule{4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return LeadRule{4, 0x80, 0xBF};
  if (c == 0xF4) return LeadRule{4, 0x80, 0x8F};
  return std::nullopt;
}

struct Sequence {
  size_t length;  // the whole sequence, or its maximal subpart (at least one byte) when ill-formed
  bool well_formed;
};

// Needs i < bytes.size(). An ill-formed result stops before the byte that did not fit, so that
// byte is read again as a possible lead: E2 82 41 gives length 2, and 41 then stands as "A".
Sequence sequence_at(std::string_view bytes, size_t i) {
  auto rule = lead_rule(static_cast<unsigned char>(bytes[i]));
  if (!rule) return {1, false};
  for (size_t n = 1; n < rule->length; ++n) {
    if (i + n >= bytes.size()) return {n, false};
    const auto c = static_cast<unsigned char>(bytes[i + n]);
    const bool fits = n == 1 ? c >= rule->second_low && c <= rule->second_high : c >= 0x80 && c <= 0xBF;
    if (!fits) return {n, false};
  }
  return {rule->length, true};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto sequence = sequence_at(bytes, i);
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto sequence = sequence_at(bytes, i);
    if (sequence.well_formed)
      out.append(bytes.substr(i, sequence.length));
    else
      out.append("\xEF\xBF\xBD");
    i += sequence.length;
  }
  return out;
}

}  // namespace kivo
