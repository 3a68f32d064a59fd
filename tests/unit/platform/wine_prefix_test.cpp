/*
 * Checks when a Wine prefix counts as ready and what a refusal or a failed preparation says.
 * Readiness has three outcomes: true, false for a prefix that is missing or unfinished, and an
 * error for one that cannot be used. Preparation is run against a shell script in place of Wine.
 */
#include "platform/linux/wine_prefix.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

TEST(WinePrefix, ReadyOnlyOnceWineHasPreparedItAndRefusedWhenWineWouldRefuseIt) {
  testing::TempDir dir;
  const fs::path prepared = dir / "prepared", unfinished = dir / "unfinished", theirs = dir / "theirs";
  // Both prefixes have system32; only this file tells the prepared one from the unfinished one.
  write_text(prepared / ".update-timestamp", "1676758571\n");
  fs::create_directories(prepared / "drive_c/windows/system32");
  fs::create_directories(unfinished / "drive_c/windows/system32");
  write_text(dir / "a-file", "");
  fs::create_directories(theirs);
  // Giving the folder to another user needs root privileges; without them the test stops here as
  // failed.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);

  EXPECT_EQ(wine_prefix_ready(prepared), true);
  EXPECT_EQ(wine_prefix_ready(unfinished), false);
  EXPECT_EQ(wine_prefix_ready(dir / "missing"), false);
  EXPECT_EQ(wine_prefix_ready("relative/prefix").error(), "the Wine prefix 'relative/prefix' is not an absolute path");
  EXPECT_EQ(wine_prefix_ready(dir / "a-file").error(), "the Wine prefix '" + (dir / "a-file").string() + "' is not a folder");
  EXPECT_EQ(wine_prefix_ready(theirs).error(), "the Wine prefix '" + theirs.string() +
                                                    "' belongs to another user, and Wine uses only a prefix of the user "
                                                    "who runs it");
}

TEST(WinePrefix, FailedPreparationNamesWhatWineSaid) {
  testing::TempDir dir;
  const fs::path wine = dir / "wine";
  write_text(wine, "#!/bin/sh\necho \"wine: could not load kernel32.dll, status c0000135\" >&2\nexit 1\n");
  fs::permissions(wine, fs::perms::owner_all);
  // The script is the only entry allowed to remain in dir afterwards, so the failure must leave
  // neither the output file nor a prefix folder.
  auto prepared = prepare_wine_prefix({wine.string(), dir / "starter.exe", dir / "prefix"}, dir.path());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "could not prepare the Wine prefix '" + (dir / "prefix").string() +
                                  "': wineboot ended with exit status 1: wine: could not load kernel32.dll, status "
                                  "c0000135");
  // Its output file is gone with it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kivo
