/*
 * Feeds a table of file names to is_outdated_package for the game brakka at version 1.0 and checks
 * which partial downloads count as leftovers of another version.
 */
#include "patcher/install/download_names.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(OutdatedPackages, OnlyThisGamesPackagesOfOtherVersionsAreOutdated) {
  // The name brakka-beta begins with "brakka-", so without this list brakka-beta-0.9.zip.part
  // would look like version beta-0.9 of brakka and count as outdated.
  const std::vector<std::string> others{"brakka-beta", "other"};
  struct Case {
    const char* name;
    bool outdated;
  };
  const Case cases[] = {
      {"brakka-0.9.zip.part", true},
      {"brakka-0.9.zip.part.chunks", true},
      {"brakka-0.9.zip.part.chunks.tmp", true},
      {"brakka-0.9-patch.zip.part", true},
      {"brakka-1.0_rc.zip.part", true},
      {"brakka-1.0.zip.part", false},  // the version being installed resumes
      {"brakka-1.0.zip.part.chunks", false},
      {"brakka-1.0-patch.zip.part.chunks", false},
      {"brakka-chained-patch.zip.part", false},
      {"brakka-beta-0.9.zip.part", false},  // another game's
      {"other-0.9.zip.part", false},
      {"brakka-0.9.zip", false},  // not a download of ours
      {"brakka-0.9.zip.part.tmp", false},
      {"delta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_outdated_package(c.name, "brakka", "1.0", others), c.outdated) << c.name;
}

}  // namespace
}  // namespace kivo
