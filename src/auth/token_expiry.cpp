/*
 * Extracts the expiry time from a token by cutting out its second dot-separated segment, decoding
 * that to JSON and converting the exp number to whole seconds.
 */
#include "auth/token_expiry.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "common/json.hpp"

namespace kivo {
namespace {

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

uint64_t seconds_from(const Json& exp) {
  // Must come first, because is_number_integer is also true for unsigned values.
  if (exp.is_number_unsigned()) return exp.get<uint64_t>();
  if (exp.is_number_integer()) return 0;  // only negative integers are left here
  double value = std::trunc(exp.get<double>());
  // Converting a negative or too large double to an unsigned integer is undefined, so both ends
  // are handled before the cast. 1700000000.9 becomes 1700000000.
  if (!(value > 0)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;  // a lone trailing character carries no whole byte
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    // Each character adds 6 bits and a byte leaves once 8 are pending. "TQ" gives 19 and 16, so
    // bits is 1232; shifted right by the 4 left over that is 77, "M". Leftover bits are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

std::optional<uint64_t> token_expiry(std::string_view token) {
  auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  auto payload = token.substr(first_dot + 1);
  // Without a second dot, find returns npos and the rest of the token is the payload.
  payload = payload.substr(0, payload.find('.'));
  auto decoded = decode_base64url(payload);
  if (!decoded) return std::nullopt;
  auto claims = parse_json(*decoded);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return std::nullopt;
  return seconds_from(*exp);
}

}  // namespace kivo
