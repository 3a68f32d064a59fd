/*
 * Checks how installed versions live side by side under one per-user root, mostly on real files in
 * a temporary home. Programs are reached through a chain of links: an entry in bin_dir points
 * through `current`, and `current` names one version folder. The tests follow a version along that
 * path: a staged copy is placed, `current` is switched to it, and old folders are pruned.
 * Throughout, files the user owns and versions still in use must survive.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <set>

#include "support/shell_command.hpp"
#include "support/test_app.hpp"
#include "update/install_layout.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(InstallLayout, OnlyAProgramInsideThePerUserRootReplacesItself) {
  auto layout = per_user_layout("/home/ana");
  EXPECT_EQ(layout.root, "/home/ana/.local/lib/kivo-client");
  // An empty result means the program may replace itself; otherwise the result holds the reason.
  // None of these paths is created by the test.
  EXPECT_FALSE(not_replaceable_reason(layout, "/home/ana/.local/lib/kivo-client/0.1.7/bin/kivo-client"));
  struct Case {
    const char* exe;
    const char* says;
  };
  // The last path begins with the same characters as the root, since "kivo-client-old" starts with
  // "kivo-client", so comparing plain text prefixes would wrongly count it as inside.
  for (const auto& c : {Case{"/usr/bin/kivo-client", "package manager"}, Case{"/opt/kivo/bin/kivo-client", "package manager"},
                        Case{"/work/main/build/bin/kivoctl", "/work/main/build/bin"},
                        Case{"/home/ana/.local/lib/kivo-client-old/bin/kivo-client", "does not replace itself"}}) {
    auto reason = not_replaceable_reason(layout, c.exe);
    ASSERT_TRUE(reason) << c.exe;
    EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
  }
}

TEST(InstallLayout, SwitchingMovesCurrentAndPruningKeepsWhatIsNamedOrRunning) {
  TempDir home;
  auto layout = per_user_layout(home.path());
  // Each program file holds its own version as text, so reading it through the links tells which
  // version they lead to.
  for (auto version : {"0.1.5", "0.1.6", "0.1.7", "0.1.8"}) testing::write_text(layout.version_dir(version) / "bin/kivo-client", version);
  testing::write_text(layout.root / ".staging-0.1.9-42/bin/kivo-client", "half");
  testing::write_text(layout.root / ".download-0.1.9-42", "part");
  testing::write_text(layout.root / "notes.txt", "the user's own file");
  // A program of an older version still running (a window started before the last update).
  fs::copy_file("/bin/sleep", layout.version_dir("0.1.5") / "bin/sleeper");
  // Sending the sleeper's output to /dev/null keeps it from holding the shell's output open for 30
  // seconds. The shell prints the process id, which the kill below needs.
  auto running = testing::run_shell(fmt::format("'{}' 30 >/dev/null 2>&1 & echo $!", (layout.version_dir("0.1.5") / "bin/sleeper").string()));

  ASSERT_TRUE(switch_current(layout, "0.1.7"));
  EXPECT_EQ(current_version(layout), "0.1.7");
  // The second switch finds a `current` already there and has to replace it, which the first did
  // not.
  ASSERT_TRUE(switch_current(layout, "0.1.8"));
  EXPECT_EQ(current_version(layout), "0.1.8");
  EXPECT_EQ(testing::read_text(layout.bin_dir / "kivo-client"), "0.1.8");
  EXPECT_FALSE(fs::exists(layout.bin_dir / "kivoctl"));  // the version has none

  // Being in use means having a running program: 0.1.8 is what `current` names, yet it is not in
  // this set.
  EXPECT_EQ(versions_in_use(layout), std::set<std::string>{"0.1.5"});
  // Must run while the sleeper is alive. 0.1.5 is not in the list to keep and survives only
  // because it runs; 0.1.6 is neither listed nor running and goes, as do the staging and download
  // leftovers.
  prune_install_root(layout, {"0.1.8", "0.1.7"});
  testing::run_shell("kill " + running.out);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(layout.root)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0.1.5", "0.1.7", "0.1.8", "current", "notes.txt"}));
}

// The user's own program where an entry would go is theirs: the switch leaves it and says so.
TEST(InstallLayout, EntriesAreMadeOnlyWhereNothingIs) {
  TempDir home;
  auto layout = per_user_layout(home.path());
  testing::write_text(layout.version_dir("0.1.7") / "bin/kivo-client", "0.1.7");
  testing::write_text(layout.version_dir("0.1.7") / "bin/kivoctl", "0.1.7");
  testing::write_text(layout.bin_dir / "kivoctl", "the user's own kivoctl");
  auto left = switch_current(layout, "0.1.7");
  ASSERT_TRUE(left) << left.error().message();
  // A name already taken does not fail the switch: it succeeds and returns the paths it left
  // alone.
  EXPECT_EQ(*left, std::vector<fs::path>{layout.bin_dir / "kivoctl"});
  EXPECT_EQ(testing::read_text(layout.bin_dir / "kivoctl"), "the user's own kivoctl");
  // The entry goes through `current` and not to the 0.1.7 folder, so a later switch moves it along
  // without touching bin_dir.
  EXPECT_EQ(fs::read_symlink(layout.bin_dir / "kivo-client"), layout.current_link() / "bin/kivo-client");
}

// A version folder in place is never moved while it may be in use; a damaged one is swapped in one step.
TEST(InstallLayout, PlacingKeepsAWholeVersionAndSwapsADamagedOne) {
  TempDir home;
  auto layout = per_user_layout(home.path());
  auto whole = layout.version_dir("0.1.7");
  testing::write_text(whole / "bin/kivo-client", "installed");
  fs::permissions(whole / "bin/kivo-client", static_cast<fs::perms>(0755));
  // This file is not in the staged copy, so it would vanish if the installed folder were replaced.
  testing::write_text(whole / "share/settings-of-a-running-window", "kept");
  auto staging = layout.root / ".staging-0.1.7-1";
  testing::write_text(staging / "bin/kivo-client", "new copy");
  fs::permissions(staging / "bin/kivo-client", static_cast<fs::perms>(0755));
  auto placed = place_version(layout, staging, "0.1.7");
  ASSERT_TRUE(placed) << placed.error().message();
  // False means the folder in place was kept and the staged copy not used; true, further down,
  // means the staged copy took its place.
  EXPECT_FALSE(*placed);
  EXPECT_EQ(testing::read_text(whole / "bin/kivo-client"), "installed");
  EXPECT_EQ(testing::read_text(whole / "share/settings-of-a-running-window"), "kept");

  auto damaged = layout.version_dir("0.1.8");
  testing::write_text(damaged / "share/readme", "no program left");
  staging = layout.root / ".staging-0.1.8-1";
  testing::write_text(staging / "bin/kivo-client", "0.1.8");
  fs::permissions(staging / "bin/kivo-client", static_cast<fs::perms>(0755));
  placed = place_version(layout, staging, "0.1.8");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(testing::read_text(damaged / "bin/kivo-client"), "0.1.8");
  // The swap exchanges the two folders, so the staging path now holds the damaged one.
  EXPECT_EQ(testing::read_text(staging / "share/readme"), "no program left");  // for the caller to remove
}

}  // namespace
}  // namespace kivo
