/*
 * Installs small made-up release trees into a temporary home, uninstalls them and compares the
 * files that remain. A tree goes through install_user into the version layout, with entries, icons
 * and a desktop entry placed around it, and uninstall_user takes the same things away again. The
 * tests hold both to one rule: what the install put there, and nobody changed, may go; everything
 * else stays and may be reported as left. Trees that are not a proper release must be refused
 * before anything is written to the home.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/test_app.hpp"
#include "update/user_install.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Exec names the bare program here. The install writes its full path instead and keeps the Icon
// line as it is.
constexpr const char* kPackagedEntry = "[Desktop Entry]\nType=Application\nName=Kivo Client\nExec=kivo-client %u\nIcon=com.kivo.client\n";

// An unpacked release archive as scripts/package.sh lays it out, reduced to what the install reads.
fs::path make_release_tree(const fs::path& parent, const std::string& name = "kivo-client-0.1.7") {
  // The folder name carries the version, and install_user compares it with the version asked for,
  // so tests change the name to get a refusal.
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

// Lists folders as well as files, so even an empty folder left behind shows up. The iterator's
// order is unspecified, hence the sort, and it does not descend into linked folders.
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

  auto installed = install_user(places, tree, "0.1.7");
  ASSERT_TRUE(installed) << installed.error().message();
  // Points into `installed`, which must therefore outlive each use of it.
  auto entry = &installed->entry;
  EXPECT_EQ(*entry, home / ".local/bin/kivo-client");
  EXPECT_FALSE(installed->version_kept);
  EXPECT_EQ(installed->left, std::vector<fs::path>{});
  EXPECT_EQ(current_version(places.layout), "0.1.7");
  // canonical follows all the links, so this proves the whole way from the entry to the program in
  // the version folder.
  EXPECT_EQ(fs::canonical(*entry), fs::canonical(places.layout.version_dir("0.1.7") / "bin/kivo-client"));
  EXPECT_TRUE(fs::exists(home / ".local/bin/kivoctl"));
  EXPECT_EQ(read_text(home / ".local/share/icons/hicolor/48x48/apps/com.kivo.client.png"), "png");
  EXPECT_EQ(read_text(home / ".local/share/icons/hicolor/scalable/apps/com.kivo.client.svg"), "<svg/>");
  auto desktop = read_text(places.desktop_entry());
  // The leading line break ties the match to the start of a line, and the quotes around the path
  // are part of what is expected.
  EXPECT_NE(desktop.find("\nExec=\"" + entry->string() + "\" %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=com.kivo.client\n"), std::string::npos);

  // Installing the same version again (from the archive, then from the install itself) keeps the
  // installed folder as it is, and one list.
  write_text(places.layout.version_dir("0.1.7") / "share/kivo-client/in-use", "a running launcher reads this");
  auto again = install_user(places, tree, "0.1.7");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->version_kept);
  EXPECT_EQ(again->left, std::vector<fs::path>{});
  // Here the source is the installed folder itself, which must not be removed or emptied before it
  // is read.
  ASSERT_TRUE(install_user(places, places.layout.version_dir("0.1.7"), "0.1.7"));
  EXPECT_EQ(read_text(places.layout.version_dir("0.1.7") / "share/kivo-client/in-use"), "a running launcher reads this");

  auto removed = uninstall_user(places);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->left, std::vector<fs::path>{});
  // Even .local is gone, because the install had created it.
  EXPECT_EQ(everything_under(home), std::vector<std::string>{});
  // Uninstalling when nothing is installed is a success with an empty list, not an error.
  auto nothing = uninstall_user(places);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->removed.empty());
}

TEST(UserInstall, UninstallKeepsWhatTheUserPutBesideIt) {
  TempDir scratch;
  auto tree = make_release_tree(scratch.path());
  auto home = scratch / "home";
  // Written before the install, so these two folders already exist when it runs.
  write_text(home / ".local/bin/own-tool", "mine");
  write_text(home / ".local/share/applications/other.desktop", "mine");
  auto places = user_install_places(home, "");
  ASSERT_TRUE(install_user(places, tree, "0.1.7"));
  // Put there after the install, in folders the install created.
  write_text(home / ".local/share/icons/hicolor/48x48/apps/other.png", "mine");
  // An entry the user has pointed elsewhere is no longer the install's.
  fs::remove(home / ".local/bin/kivoctl");
  // The name is the install's but the target is not, and the target decides: uninstall must leave
  // this link.
  fs::create_symlink("/usr/bin/kivoctl", home / ".local/bin/kivoctl");

  ASSERT_TRUE(uninstall_user(places));
  // The 48x48 folders stay only because of other.png. The scalable folder, emptied by the
  // uninstall, is gone, and so are .local/lib and the kivo-client entry.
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
  // The path is escaped twice, once for the quoted Exec argument and once for the desktop file's
  // string value. So $ becomes \$ and then \\$ in the file, and the single backslash becomes two
  // and then four. The C++ literal doubles each of these once more.
  auto expected = "Exec=\"" + scratch.path().string() + "/ana \\\\$x \\\\\\\\ y/.local/bin/kivo-client\" %u\n";
  EXPECT_NE(read_text(places.desktop_entry()).find(expected), std::string::npos) << read_text(places.desktop_entry());
  // A data folder that is not absolute is ignored in favour of the one under the home.
  EXPECT_EQ(user_install_places(home, "relative/data").data_home, home / ".local/share");
}

TEST(UserInstall, RefusesATreeThatIsNotAReleaseAndTouchesNothing) {
  TempDir scratch;
  auto home = scratch / "home";
  // The home must exist, because everything_under throws on a missing folder.
  fs::create_directories(home);
  auto places = user_install_places(home, "");
  auto system_tree = make_release_tree(scratch.path(), "usr");
  auto wrong_version = make_release_tree(scratch.path(), "kivo-client-0.1.6");
  // Made under another parent so that it can keep the right name; only the missing execute bit is
  // wrong with it.
  auto not_executable = make_release_tree(scratch.path() / "x");
  // Replaces the whole mode, giving 0600, and so drops the execute bit set by make_release_tree.
  fs::permissions(not_executable / "bin/kivo-client", fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& tree : {system_tree, wrong_version, not_executable}) {
    auto result = install_user(places, tree, "0.1.7");
    ASSERT_FALSE(result) << tree;
    EXPECT_EQ(result.error().kind(), ErrorKind::Validation) << result.error().message();
  }
  EXPECT_EQ(everything_under(home), std::vector<std::string>{});
}

// The user's own kivoctl in ~/.local/bin and a desktop entry they changed stay as they are, at install
// and at uninstall; an icon changed after the install stays too.
TEST(UserInstall, NeverOverwritesOrRemovesWhatItDidNotPutThere) {
  TempDir scratch;
  auto tree = make_release_tree(scratch.path());
  auto home = scratch / "home";
  auto places = user_install_places(home, "");
  write_text(home / ".local/bin/kivoctl", "#!/bin/sh\necho my own kivoctl\n");
  ASSERT_TRUE(install_user(places, tree, "0.1.7"));
  // Changed after the install, so the path is still the install's but the content no longer is.
  // The icon below is changed in the same way.
  write_text(places.desktop_entry(), "[Desktop Entry]\nName=My Kivo\n");
  auto icon = home / ".local/share/icons/hicolor/48x48/apps/com.kivo.client.png";
  write_text(icon, "my icon");

  auto again = install_user(places, tree, "0.1.7");
  ASSERT_TRUE(again) << again.error().message();
  // The order is part of the check: program entries first, then the desktop entry, then icons.
  EXPECT_EQ(again->left, (std::vector<fs::path>{home / ".local/bin/kivoctl", places.desktop_entry(), icon}));
  EXPECT_EQ(read_text(home / ".local/bin/kivoctl"), "#!/bin/sh\necho my own kivoctl\n");
  EXPECT_EQ(read_text(places.desktop_entry()), "[Desktop Entry]\nName=My Kivo\n");
  EXPECT_EQ(read_text(icon), "my icon");

  auto removed = uninstall_user(places);
  ASSERT_TRUE(removed) << removed.error().message();
  // The user's kivoctl stays but is not reported, unlike at install; only the two files changed
  // since the install are.
  EXPECT_EQ(removed->left, (std::vector<fs::path>{places.desktop_entry(), icon}));
  EXPECT_EQ(read_text(home / ".local/bin/kivoctl"), "#!/bin/sh\necho my own kivoctl\n");
  EXPECT_EQ(read_text(places.desktop_entry()), "[Desktop Entry]\nName=My Kivo\n");
  EXPECT_EQ(read_text(icon), "my icon");
  EXPECT_FALSE(fs::exists(home / ".local/bin/kivo-client"));
  // The icon nobody changed is removed, so one changed icon does not hold back the other.
  EXPECT_FALSE(fs::exists(home / ".local/share/icons/hicolor/scalable/apps/com.kivo.client.svg"));
}

// A tree whose links lead out is refused as an update's archive would be: the copy would carry the
// user's (or anyone's) files into the install, or serve them from it.
TEST(UserInstall, RefusesATreeWithLinksLeadingOut) {
  TempDir scratch;
  auto home = scratch / "home";
  fs::create_directories(home);
  auto places = user_install_places(home, "");
  write_text(scratch / "secret", "the user's key");
  struct Case {
    const char* why;
    std::function<void(const fs::path& tree)> add;
  };
  // From share, "../../../secret" climbs to the tree, to its parent and then one folder higher.
  const Case cases[] = {
      {"absolute link", [&](const fs::path& tree) { fs::create_symlink(scratch / "secret", tree / "share/key"); }},
      {"climbing link", [](const fs::path& tree) { fs::create_symlink("../../../secret", tree / "share/key"); }},
      // Read alone, share/key stays inside (share, tree, secret); followed, here is share itself, so
      // here/../.. is the folder above the tree.
      {"chain", [](const fs::path& tree) {
         // Puts a real file where the chain ends, so the link is not refused merely for leading to
         // nothing.
         write_text(tree.parent_path() / "secret", "the user's key");
         fs::create_symlink(".", tree / "share/here");
         fs::create_symlink("here/../../secret", tree / "share/key");
       }},
  };
  for (const auto& c : cases) {
    TempDir sub;
    auto tree = make_release_tree(sub.path());
    c.add(tree);
    auto result = install_user(places, tree, "0.1.7");
    ASSERT_FALSE(result) << c.why;
    // The wording shows that the link check refused the tree, and not an earlier check of its name
    // or program.
    EXPECT_NE(result.error().message().find("--install-user refused: link"), std::string::npos) << result.error().message();
    // All cases share this home, so it must still be empty after each one.
    EXPECT_EQ(everything_under(home), std::vector<std::string>{}) << c.why;
  }
}

}  // namespace
}  // namespace kivo
