#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_app.hpp"
#include "update/user_install.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kPackagedEntry = "[Desktop Entry]\nType=Application\nName=Kivo Client\nExec=kivo-client %u\nIcon=com.kivo.client\n";

// An unpacked release archive as scripts/package.sh lays it out, reduced to what the install reads.
fs::path make_release_tree(const fs::path& parent, const std::string& name = "kivo-client-0.1.7") {
  auto tree = parent / name;
  write_text(tree / "bin/kivo-client", "#!/bin/sh\n");
  fs::permissions(tree / "bin/kivo-client", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_text(tree / "bin/kivoctl", "#!/bin/sh\n");
  write_text(tree / "share/applications/com.kivo.client.desktop", kPackagedEntry);
  write_text(tree / "share/icons/hicolor/48x48/apps/com.kivo.client.png", "png");
  write_text(tree / "share/icons/hicolor/scalable/apps/com.kivo.client.svg", "<svg/>");
  write_text(tree / "share/man/man1/kivoctl.1.gz", "man");
  return tree;
}

std::vector<std::string> everything_under(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    found.push_back(entry.path().lexically_relative(folder).string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(UserInstall, InstallsIntoTheLayoutAndUninstallLeavesAnEmptyHome) {
  TempDir scratch;
  auto tree = make_release_tree(scratch.path());
  auto home = scratch / "home";
  fs::create_directories(home);
  auto places = user_install_places(home, "");

  auto entry = install_user(places, tree, "0.1.7");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, home / ".local/bin/kivo-client");
  EXPECT_EQ(current_version(places.layout), "0.1.7");
  EXPECT_EQ(fs::canonical(*entry), fs::canonical(places.layout.version_dir("0.1.7") / "bin/kivo-client"));
  EXPECT_TRUE(fs::exists(home / ".local/bin/kivoctl"));
  EXPECT_EQ(read_text(home / ".local/share/icons/hicolor/48x48/apps/com.kivo.client.png"), "png");
  EXPECT_EQ(read_text(home / ".local/share/icons/hicolor/scalable/apps/com.kivo.client.svg"), "<svg/>");
  auto desktop = read_text(places.desktop_entry());
  EXPECT_NE(desktop.find("\nExec=\"" + entry->string() + "\" %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=com.kivo.client\n"), std::string::npos);

  // Installing the same version again (from the archive, then from the install itself) keeps one list.
  ASSERT_TRUE(install_user(places, tree, "0.1.7"));
  ASSERT_TRUE(install_user(places, places.layout.version_dir("0.1.7"), "0.1.7"));
  EXPECT_EQ(read_text(places.layout.version_dir("0.1.7") / "share/man/man1/kivoctl.1.gz"), "man");

  auto removed = uninstall_user(places);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(everything_under(home), std::vector<std::string>{});
  auto again = uninstall_user(places);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(UserInstall, UninstallKeepsWhatTheUserPutBesideIt) {
  TempDir scratch;
  auto tree = make_release_tree(scratch.path());
  auto home = scratch / "home";
  write_text(home / ".local/bin/own-tool", "mine");
  write_text(home / ".local/share/applications/other.desktop", "mine");
  auto places = user_install_places(home, "");
  ASSERT_TRUE(install_user(places, tree, "0.1.7"));
  // Put there after the install, in folders the install created.
  write_text(home / ".local/share/icons/hicolor/48x48/apps/other.png", "mine");
  // An entry the user has pointed elsewhere is no longer the install's.
  fs::remove(home / ".local/bin/kivoctl");
  fs::create_symlink("/usr/bin/kivoctl", home / ".local/bin/kivoctl");

  ASSERT_TRUE(uninstall_user(places));
  EXPECT_EQ(everything_under(home),
            (std::vector<std::string>{".local", ".local/bin", ".local/bin/kivoctl", ".local/bin/own-tool", ".local/share",
                                      ".local/share/applications", ".local/share/applications/other.desktop",
                                      ".local/share/icons", ".local/share/icons/hicolor", ".local/share/icons/hicolor/48x48",
                                      ".local/share/icons/hicolor/48x48/apps",
                                      ".local/share/icons/hicolor/48x48/apps/other.png"}));
}

TEST(UserInstall, TheEntryNamesAHomeWithReservedCharactersQuoted) {
  TempDir scratch;
  auto tree = make_release_tree(scratch.path());
  auto home = scratch / "ana $x \\ y";
  auto places = user_install_places(home, (scratch / "data").string());
  ASSERT_TRUE(install_user(places, tree, "0.1.7"));
  EXPECT_EQ(places.desktop_entry(), scratch / "data/applications/com.kivo.client.desktop");
  auto expected = "Exec=\"" + scratch.path().string() + "/ana \\\\$x \\\\\\\\ y/.local/bin/kivo-client\" %u\n";
  EXPECT_NE(read_text(places.desktop_entry()).find(expected), std::string::npos) << read_text(places.desktop_entry());
  EXPECT_EQ(user_install_places(home, "relative/data").data_home, home / ".local/share");
}

TEST(UserInstall, RefusesATreeThatIsNotAReleaseAndTouchesNothing) {
  TempDir scratch;
  auto home = scratch / "home";
  fs::create_directories(home);
  auto places = user_install_places(home, "");
  auto system_tree = make_release_tree(scratch.path(), "usr");
  auto wrong_version = make_release_tree(scratch.path(), "kivo-client-0.1.6");
  auto not_executable = make_release_tree(scratch.path() / "x");
  fs::permissions(not_executable / "bin/kivo-client", fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& tree : {system_tree, wrong_version, not_executable}) {
    auto result = install_user(places, tree, "0.1.7");
    ASSERT_FALSE(result) << tree;
    EXPECT_EQ(result.error().kind(), ErrorKind::Validation) << result.error().message();
  }
  EXPECT_EQ(everything_under(home), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo
