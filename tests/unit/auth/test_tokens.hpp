/*
 * Builds token text for the tests: header, claims and a fixed last segment, joined by dots and
 * written in the URL alphabet of base64. Nothing is signed, so the tokens suit only code that
 * reads claims without checking the signature.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::testing {

inline std::string base64url(std::string_view bytes, bool padded = false) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two give three: 11 bytes become 12 + 3 = 15
    // characters unpadded.
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// An unsigned token whose payload is `claims` (a JSON text).
inline std::string token_with_claims(std::string_view claims, bool padded = false) {
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims, padded) + ".c2lnbmF0dXJl";
}

inline std::string token_expiring_at(uint64_t exp) {
  return token_with_claims(R"({"sub":"1","exp":)" + std::to_string(exp) + "}");
}

}  // namespace kivo::testing
