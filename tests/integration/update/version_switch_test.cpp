// The version switch attacked: an older release offered again, a rename the system refuses (a second
// user's install), a kill at every step of --install-user, self-update and --install-user at once, and a
// reinstall of the version that is running. Every road ends with `current` naming a whole version that
// starts.
#include <sys/stat.h>
#include <unistd.h>

#include "integration/update/update_fixture.hpp"
#include "update/self_update.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using VersionSwitch = UpdateSuite;

constexpr uid_t kOtherUser = 65534;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An unpacked release archive of this build's real kivo-client (hard-linked, so it knows itself by this
// path), as --install-user is run from.
fs::path release_tree(const fs::path& parent) {
  auto tree = parent / fmt::format("kivo-client-{}", kLauncherVersion);
  fs::create_directories(tree / "bin");
  for (const char* program : {"kivo-client", "kivoctl"}) fs::create_hard_link(fs::path(KIVO_BIN_DIR) / program, tree / "bin" / program);
  write_text(tree / "share/applications/com.kivo.client.desktop",
             "[Desktop Entry]\nType=Application\nName=Kivo Client\nExec=kivo-client %u\nIcon=com.kivo.client\n");
  write_text(tree / "share/icons/hicolor/48x48/apps/com.kivo.client.png", "png");
  return tree;
}

std::string install_user_command(const fs::path& home, const fs::path& tree, const std::string& env = "") {
  return fmt::format("env -i HOME='{}' PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 {} '{}' --install-user 2>&1", home.string(),
                     env, (tree / "bin/kivo-client").string());
}

ShellRun install_user_in(const fs::path& home, const fs::path& tree, const std::string& env = "") {
  return run_shell(install_user_command(home, tree, env));
}

TEST_F(VersionSwitch, AnOlderReleaseNeverSwitchesCurrentDown) {
  // 0.1.9 is current; the kept 0.1.7 kivoctl runs; every endpoint offers the signed 0.1.8 (stale, or
  // replayed by someone on the way).
  auto newer = layout_.version_dir("0.1.9") / "bin";
  fs::create_directories(newer);
  fs::copy_file(program("kivo-client", "0.1.9"), newer / "kivo-client");
  ASSERT_TRUE(switch_current(layout_, "0.1.9"));
  publish("0.1.8");
  auto before = snapshot();
  for (const char* args : {"self-update --check", "self-update"}) {
    auto run = kivoctl(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "No update: Kivo Client 0.1.9 is current (the newest release is 0.1.8)")) << run.out;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(entry_output(), "kivo-client 0.1.9\n");
}

// A second user's install whose install root is a shared sticky folder (as /tmp is) holding entries root
// made: the system refuses the second user's rename of those. Refused at either rename of the switch (the
// new version's folder into place, over a damaged one of root's; `current`), their self-update fails and
// the old version stays current and whole.
TEST_F(VersionSwitch, ARefusedRenameLeavesTheOldVersionCurrent) {
  publish("0.1.8");
  auto deploy = Json::parse(read_text(service().deploy_file()));
  fs::copy_file(service().ca_file(), home_ / "ca.pem");
  deploy["ca_file"] = (home_ / "ca.pem").string();
  write_text(home_ / "deploy.json", deploy.dump());
  write_text(layout_.root / ".update.lock", "");
  ASSERT_EQ(run_shell(fmt::format("chown -R {0}:{0} '{1}' && chmod 755 '{1}' && chown root:root '{2}' && chmod 1777 '{2}'",
                                  kOtherUser, home_.path().string(), layout_.root.string())).status, 0);
  struct Case {
    const char* rename;
    bool damaged_new_version_of_roots;  // else `current` is root's
    std::string refusal;
  };
  const Case cases[] = {
      {"of the new version's folder", true, "cannot move " + layout_.version_dir("0.1.8").string() + " into place"},
      {"of current", false, "cannot point " + layout_.current_link().string() + " at 0.1.8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(layout_.version_dir("0.1.8"));
    ASSERT_TRUE(switch_current(layout_, "0.1.7"));  // made by root
    if (c.damaged_new_version_of_roots) {
      fs::create_directories(layout_.version_dir("0.1.8") / "share");
      ASSERT_EQ(::lchown(layout_.current_link().c_str(), kOtherUser, kOtherUser), 0);
    }
    auto before = snapshot();
    auto run = run_shell(fmt::format("setpriv --reuid={0} --regid={0} --clear-groups env -i HOME='{1}' PATH=/usr/bin:/bin "
                                     "ASAN_OPTIONS=detect_leaks=0 KIVO_DEPLOY_CONFIG='{2}' '{3}' self-update 2>&1",
                                     kOtherUser, home_.path().string(), (home_ / "deploy.json").string(),
                                     (layout_.version_dir("0.1.7") / "bin/kivoctl").string()));
    EXPECT_EQ(run.status, 1) << c.rename << ": " << run.out;
    EXPECT_TRUE(contains(run.out, c.refusal)) << c.rename << ": " << run.out;
    EXPECT_EQ(current_version(layout_), "0.1.7") << c.rename;
    EXPECT_EQ(entry_output(), "kivo-client 0.1.7\n") << c.rename;
    EXPECT_EQ(run_shell("'" + (layout_.bin_dir / "kivoctl").string() + "' --version").out, "0.1.7\n") << c.rename;
    for (const auto& line : {"/0.1.7/bin/kivoctl", "/0.1.7/bin/kivo-client", "/current -> 0.1.7"})
      EXPECT_TRUE(contains(before, line) && contains(snapshot(), line)) << c.rename << ": " << line;
  }
}

// A first install and a reinstall over it, killed at each step: the entry starts a whole version or there
// is none yet (never a `current` naming nothing), and the next run finishes.
TEST_F(VersionSwitch, InstallUserKilledAtAnyStepLeavesAWorkingLauncher) {
  TempDir home;
  auto tree = release_tree(scratch_.path());
  auto layout = per_user_layout(home.path());
  auto entry_works = [&] {
    auto run = run_shell("'" + (layout.bin_dir / "kivo-client").string() + "' --version 2>&1");
    return run.status == 0 && run.out == fmt::format("kivo-client {}\n", kLauncherVersion);
  };
  for (const char* point : {"update.place", "update.link/current", "update.link/kivo-client", "update.link/kivoctl", "file.replace"}) {
    auto killed = install_user_in(home.path(), tree, fmt::format("KIVO_TEST_KILL_AT='{}'", point));
    ASSERT_TRUE(was_killed(killed)) << point << " never reached: " << killed.status << " " << killed.out;
    auto current = current_version(layout);
    EXPECT_TRUE(!current || has_entry_program(layout.version_dir(*current))) << point;
    EXPECT_TRUE(!fs::exists(fs::symlink_status(layout.bin_dir / "kivo-client")) || entry_works()) << point;
  }
  auto finished = install_user_in(home.path(), tree);
  ASSERT_EQ(finished.status, 0) << finished.out;
  EXPECT_TRUE(entry_works());
  for (const char* point : {"update.place", "update.link/current", "file.replace"}) {
    auto killed = install_user_in(home.path(), tree, fmt::format("KIVO_TEST_KILL_AT='{}'", point));
    if (!was_killed(killed)) continue;  // a reinstall of a kept version passes fewer steps
    EXPECT_TRUE(entry_works()) << point;
  }
}

// Self-update and --install-user started together, several times: one of them waits for no one and the
// other says that an installation is running; the launcher starts after every round.
TEST_F(VersionSwitch, SelfUpdateRacingInstallUserEndsWithAWorkingLauncher) {
  publish("0.1.8");
  auto tree = release_tree(scratch_.path());
  auto conflict = std::string("another installation of Kivo Client");
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(switch_current(layout_, "0.1.7"));
    run_shell(fmt::format("{} > '{}/update.log' 2>&1 & {} > '{}/install.log' 2>&1 & wait", kivoctl_command("self-update"),
                          scratch_.path().string(), install_user_command(home_.path(), tree), scratch_.path().string()));
    auto update = read_text(scratch_ / "update.log"), install = read_text(scratch_ / "install.log");
    EXPECT_TRUE(contains(update, "is installed;") || contains(update, conflict) || contains(update, "No update")) << update;
    EXPECT_TRUE(contains(install, "Kivo Client 0.1.7") || contains(install, conflict)) << install;
    auto current = current_version(layout_);
    ASSERT_TRUE(current) << round;
    EXPECT_TRUE(has_entry_program(layout_.version_dir(*current))) << *current;
    EXPECT_EQ(entry_output(), fmt::format("kivo-client {}\n", *current));
    for (const auto& e : fs::directory_iterator(layout_.root))
      EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
  }
}

// Reinstalling the version that runs keeps its folder as it is: a running launcher reads its files from
// there.
TEST_F(VersionSwitch, ReinstallingTheRunningVersionKeepsItsFolder) {
  auto tree = release_tree(scratch_.path());
  auto running_from = layout_.version_dir(kLauncherVersion);
  fs::copy_file("/bin/sleep", running_from / "bin/helper");
  auto helper = run_shell(fmt::format("'{}' 60 >/dev/null 2>&1 & echo $!", (running_from / "bin/helper").string()));
  write_text(running_from / "share/kivo-client/loaded-later", "read by the running launcher");
  auto run = install_user_in(home_.path(), tree);
  run_shell("kill " + helper.out);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "already; that copy is kept as it is")) << run.out;
  EXPECT_EQ(read_text(running_from / "share/kivo-client/loaded-later"), "read by the running launcher");
  EXPECT_EQ(entry_output(), "kivo-client 0.1.7\n");
}

}  // namespace
}  // namespace kivo::testing
