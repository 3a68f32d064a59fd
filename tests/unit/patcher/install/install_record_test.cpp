/*
 * Exercises the small JSON record that describes an installed game: its exact text on disk, how
 * strictly it is parsed, how writes replace or fail, and which folders a save reaches. Most tests
 * write with write_install_record or save_install_record and read back with read_install_record
 * inside a temporary folder of their own, while literal texts pin the format itself.
 */
#include <gtest/gtest.h>

#include "patcher/install/install_location.hpp"
#include "patcher/install/locate_install.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(InstallRecordFile, WritesThePrettyFormAndReadsItBack) {
  TempDir dir;
  ASSERT_TRUE(write_install_record(dir.path(), {"brakka", "1.4.6", "Brakka.exe", 1700000000}));
  // Compared as exact text, so the two-space indent, the key order and the lack of a final newline
  // all belong to the expected form.
  EXPECT_EQ(read_text(dir / ".kivo-install.json"),
            "{\n  \"game_id\": \"brakka\",\n  \"version\": \"1.4.6\",\n  \"exe_path\": \"Brakka.exe\",\n"
            "  \"installed_at\": 1700000000\n}");
  auto back = read_install_record(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, "1.4.6");
  EXPECT_EQ(back->installed_at, 1700000000u);
}

TEST(InstallRecordFile, ReadsStrictly) {
  // An extra key is ignored, and an array giving the four fields by position is read too. A
  // missing field, a negative or fractional time, a number in place of text or a repeated key
  // makes the whole record unreadable; no default steps in.
  const std::pair<const char*, bool> cases[] = {
      {R"({"game_id":"b","version":"1","exe_path":"B.exe","installed_at":5,"extra":true})", true},
      {R"(["b","1","B.exe",5])", true},
      {R"({"game_id":"b","version":"1","exe_path":"B.exe"})", false},
      {R"({"game_id":"b","version":"1","exe_path":"B.exe","installed_at":-5})", false},
      {R"({"game_id":"b","version":"1","exe_path":"B.exe","installed_at":5.5})", false},
      {R"({"game_id":"b","version":1,"exe_path":"B.exe","installed_at":5})", false},
      {R"({"game_id":"b","version":"1","version":"2","exe_path":"B.exe","installed_at":5})", false},
      {R"(["b","1","B.exe"])", false},
      {"{not json", false},
  };
  for (auto [text, readable] : cases) EXPECT_EQ(parse_install_record(text).has_value(), readable) << text;
}

TEST(InstallRecordFile, ReplacesAReadOnlyRecordAndSkipsAMissingFolder) {
  TempDir dir;
  write_text(dir / ".kivo-install.json", "old");
  fs::permissions(dir / ".kivo-install.json", fs::perms::owner_read, fs::perm_options::replace);
  ASSERT_TRUE(write_install_record(dir.path(), {"b", "2", "B.exe", 1}));
  EXPECT_EQ(read_install_record(dir.path())->version, "2");
  // The new record must not inherit the read-only mode of the one it replaces.
  EXPECT_NE(fs::status(dir / ".kivo-install.json").permissions() & fs::perms::owner_write, fs::perms::none);

  // A missing folder counts as success with nothing written, so a true result alone does not prove
  // that a record exists.
  EXPECT_TRUE(write_install_record(dir / "gone", {"b", "2", "B.exe", 1}));
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(InstallRecordFile, AFailedWriteIsAnIoError) {
  TempDir dir;
  fs::create_directories(dir / ".kivo-install.json");  // a folder where the file must go
  auto written = write_install_record(dir.path(), {"b", "2", "B.exe", 1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Io);
}

TEST(SaveInstallRecord, FallsBackToTheDefaultFolderWhenTheFoundOneIsGone) {
  TempDir dir;
  const auto root = dir / "games";
  const InstallRecord record{"brakka", "1.4.6", "Brakka.exe", 1};
  ASSERT_TRUE(save_install_record(root, dir / "deleted", record));
  EXPECT_EQ(read_install_record(root / "brakka")->version, "1.4.6");

  // The found folder here is already the default one, root plus the id x, so there is nothing to
  // fall back to and the save fails.
  auto failed = save_install_record(dir / "nowhere-root", dir / "nowhere-root" / "x", {"x", "1", "B.exe", 1});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Install directory does not exist: " + (dir / "nowhere-root" / "x").string());
}

TEST(SaveInstallRecord, KeepsTheDefaultFolderCopyCurrent) {
  TempDir dir;
  const auto root = dir / "games";
  fs::create_directories(dir / "elsewhere");
  // The older copy uses the array form and says 1.0; after one save both folders must say 1.4.6.
  write_text(root / "brakka" / ".kivo-install.json", R"(["brakka","1.0","B.exe",1])");
  ASSERT_TRUE(save_install_record(root, dir / "elsewhere", {"brakka", "1.4.6", "Brakka.exe", 2}));
  EXPECT_EQ(read_install_record(dir / "elsewhere")->version, "1.4.6");
  EXPECT_EQ(read_install_record(root / "brakka")->version, "1.4.6");

  fs::create_directories(dir / "third");
  ASSERT_TRUE(save_install_record(dir / "other-root", dir / "third", {"brakka", "1.5", "Brakka.exe", 2}));
  EXPECT_FALSE(fs::exists(dir / "other-root" / "brakka"));  // no copy there before: none made
}

TEST(SamePath, ComparesComponents) {
  // Doubled and trailing slashes disappear when paths are split into components, but case still
  // counts.
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
  EXPECT_FALSE(same_path("/a/b", "/a/b/c"));
}

}  // namespace
}  // namespace kivo
