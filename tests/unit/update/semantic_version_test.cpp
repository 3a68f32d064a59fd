/*
 * Checks that version texts are parsed strictly and ordered by semantic version precedence.
 */
#include <gtest/gtest.h>

#include "update/semantic_version.hpp"

namespace kivo {
namespace {

TEST(SemanticVersion, OrdersReleasesAndPreReleasesBySemverPrecedence) {
  // Each version is lower than the next one.
  const char* ascending[] = {"0.1.6",      "0.1.7",      "0.1.8-alpha", "0.1.8-alpha.1", "0.1.8-alpha.beta",
                             "0.1.8-beta", "0.1.8-beta.2", "0.1.8-beta.11", "0.1.8-rc.1",  "0.1.8",
                             "0.1.10",     "0.2.0",      "1.0.0"};
  // Compares neighbours in both directions. Numbers must compare as numbers: beta.2 comes before
  // beta.11 and 0.1.8 before 0.1.10, where text order would turn both around.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto low = SemanticVersion::parse(ascending[i]);
    auto high = SemanticVersion::parse(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare(*low, *high), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(*high, *low), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after the plus sign does not count in the order.
  EXPECT_EQ(compare(*SemanticVersion::parse("0.1.7+build.5"), *SemanticVersion::parse("0.1.7")), 0);
}

TEST(SemanticVersion, RefusesTextsThatAreNotSemanticVersions) {
  // Leading zeros are refused in the core ("01") and in a numeric pre-release part ("-01"). The
  // last text has twenty nines, more than 64 bits can hold.
  for (const char* text : {"", "0.1", "0.1.7.1", "v0.1.7", "01.1.7", "0.1.7-", "0.1.7-01", "0.1.7-a..b", "0.1.7+",
                           "0.1.7 ", "0.1.x", "-1.0.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemanticVersion::parse(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace kivo
