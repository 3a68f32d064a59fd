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

TEST(ParseJson, RefusesDocumentsNestedDeeperThanTheLimit) {
  auto nested = [](size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1)).is_discarded());
  // A million levels followed by a key: building it used to copy the nested value recursively.
  EXPECT_TRUE(parse_json(R"({"a":)" + nested(1'000'000) + R"(,"b":1})").is_discarded());
  // Brackets inside strings are text, escaped quotes do not end the string, closers never go below zero.
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth, R"("[[[{{{\"[[[")")).is_discarded());
  EXPECT_TRUE(parse_json("]]]" + nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parse_json("{").is_discarded());
  EXPECT_EQ(parse_json(R"({"k":[1,{"x":null}]})")["k"][1].contains("x"), true);
}

}  // namespace
}  // namespace kivo
