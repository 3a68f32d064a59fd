#include "common/json.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ExactUnsigned, AcceptsNonNegativeIntegersHoweverTheyAreHeld) {
  EXPECT_EQ(exact_unsigned(Json::parse("7")), 7u);
  EXPECT_EQ(exact_unsigned(Json(7)), 7u);  // signed when built in code
  EXPECT_EQ(exact_unsigned(Json(0)), 0u);
  EXPECT_EQ(exact_unsigned(Json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(exact_unsigned(Json(-1)));
  EXPECT_FALSE(exact_unsigned(Json::parse("1.0")));
  EXPECT_FALSE(exact_unsigned(Json("7")));
}

// Strings that only an operating-system value can carry (a Latin-1 folder name) never make writing fail.
TEST(JsonText, TextThatIsNotUtf8IsReplacedNotThrown) {
  Json value = {{"path", "/home/Jos\xE9"}, {"Jos\xE9", Json::array({"ok", "\xFF"})}};
  EXPECT_EQ(json_text(value), "{\"path\":\"/home/Jos\xEF\xBF\xBD\",\"Jos\xEF\xBF\xBD\":[\"ok\",\"\xEF\xBF\xBD\"]}");
  EXPECT_EQ(with_valid_utf8(value).dump(), json_text(value));  // keys and nested strings too, in order
}

}  // namespace
}  // namespace kivo
