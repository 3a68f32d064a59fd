#include "common/text.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

std::string r(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += R;
  return out;
}

// Each ill-formed sequence is replaced by one U+FFFD per maximal subpart, as Unicode defines it.
TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},  // well formed
      {"Jos\xE9", "Jos" + r(1)},                                    // a Latin-1 byte
      {"\xC0\xAF", r(2)},                                           // overlong: C0 is never a lead byte
      {"\xE0\x80\xAF", r(3)},                                       // overlong three-byte form
      {"\xED\xA0\x80", r(3)},                                       // encoded surrogate
      {"\xF4\x90\x80\x80", r(4)},                                   // above U+10FFFF
      {"\xF5\x80", r(2)}, {"\xFF", r(1)},                           // lead bytes F5..FF
      {"\xE2\x82", r(1)}, {"\xF0\x9F\x8E", r(1)},                   // cut short: one replacement each
      {"\xE2\x82x", r(1) + "x"},                                    // the byte that breaks it is kept
      // The example of the Unicode Standard, section 3.9.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lossy_utf8(input), expected) << testing::PrintToString(input);
    EXPECT_EQ(is_utf8(input), input == expected) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace kivo
