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

}  // namespace
}  // namespace kivo
