/*
 * Checks a store of file digests, kept as JSON and keyed by path plus file identity, that answers
 * a lookup while the file's identity still matches, and checks that an install scan can use it in
 * place of reading files. The fixture writes a small two-file install into a temporary folder and
 * opens caches over it. Tests fill a cache through remember or through a scan; those about
 * persistence then save it and open a second cache on the same path, so what they see has come
 * back from disk.
 */
#include "patcher/verify/digest_cache.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/app_context.hpp"
#include "patcher/verify/scan_install.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::sha256_of;
using testing::write_text;


// Members are built in declaration order, so dir must stay first: folder and cache_file are
// derived from it.
struct DigestCacheTest : ::testing::Test {
  testing::TempDir dir;
  fs::path folder = dir / "Brakka";
  fs::path cache_file = dir / "data/file_digests_brakka.json";
  std::atomic<bool> cancel{false};
  AppContext app;
  DigestCacheTest() {
    // The same setting at 1000 stretches the progress throttle in the package hash tests; 0.01
    // goes the other way and keeps delays short.
    app.tuning.delay_scale = 0.01;
    write_text(folder / "Brakka.exe", "exe");
    write_text(folder / "client/rudy.dat", "rudy");
  }
  // With no settle time, the files the constructor has just written can be remembered at once; a
  // longer one makes the cache refuse fresh files.
  std::unique_ptr<DigestCache> open(std::chrono::milliseconds settle = 0ms) {
    return std::make_unique<DigestCache>(cache_file, folder, settle);
  }
  // The result is dereferenced unchecked, so the file must exist.
  FileIdentity identity(const std::string& path) { return *read_file_identity(folder / path); }
  // A true answer means a problem was found, not that the install is good. Both files are required
  // and declare no size, so the digest decides.
  Result<bool> scan(DigestCache& known) {
    const std::vector<FileCheck> checks = {{std::nullopt, "Brakka.exe", sha256_of("exe"), true},
                                           {std::nullopt, "client/rudy.dat", sha256_of("rudy"), true}};
    return scan_install(checks, folder, JobReporter::of(app, "brakka"), cancel, &known);
  }
  // The list names the files whose entries may stay; an entry for another path is dropped from the
  // saved file.
  Status save(DigestCache& known) { return known.save({"Brakka.exe", "client/rudy.dat"}); }
};

TEST_F(DigestCacheTest, ADigestLastsAsLongAsItsFileIdentity) {
  auto known = open();
  const auto exe = identity("Brakka.exe");
  known->remember("Brakka.exe", exe, sha256_of("exe"));
  ASSERT_TRUE(save(*known));
  auto reread = open();
  EXPECT_EQ(reread->lookup("Brakka.exe", exe), sha256_of("exe"));

  // One change per field of the identity, so a field left out of the comparison shows up under its
  // own name.
  const std::vector<std::pair<const char*, std::function<void(FileIdentity&)>>> changes = {
      {"device", [](auto& id) { ++id.device; }},     {"inode", [](auto& id) { ++id.inode; }},
      {"size", [](auto& id) { ++id.size; }},         {"modification", [](auto& id) { ++id.mtime_ns; }},
      {"change", [](auto& id) { ++id.ctime_ns; }},
  };
  for (const auto& [name, change] : changes) {
    // Starting again from the true identity keeps the other four fields equal, so a miss can come
    // only from the field just changed.
    auto other = exe;
    change(other);
    EXPECT_FALSE(reread->lookup("Brakka.exe", other)) << name;
  }
  EXPECT_FALSE(reread->lookup("client/rudy.dat", identity("client/rudy.dat")));
}

TEST_F(DigestCacheTest, AFileChangedJustNowIsNotRemembered) {
  // The fixture wrote the file moments ago, well inside the one hour settle time, so remember must
  // leave no entry behind.
  auto known = open(1h);
  known->remember("Brakka.exe", identity("Brakka.exe"), sha256_of("exe"));
  EXPECT_FALSE(known->lookup("Brakka.exe", identity("Brakka.exe")));
}

TEST_F(DigestCacheTest, AnUnusableCacheFileIsIgnoredAndRewritten) {
  // Dumping the path through Json quotes and escapes it, so it can be pasted into the texts below
  // as a complete JSON value.
  const std::string folder_text = Json(folder.string()).dump();
  const std::string entry = R"({"path":"Brakka.exe","device":1,"inode":2,"size":3,"mtime_ns":4,"ctime_ns":5,"sha256":"ab"})";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"not json", "{\"version\":1,"},
      {"unknown version", R"({"version":2,"install_folder":)" + folder_text + R"(,"files":[]})"},
      {"another install folder", R"({"version":1,"install_folder":"/elsewhere/Brakka","files":[]})"},
      {"entry of the wrong shape",
       R"({"version":1,"install_folder":)" + folder_text + R"(,"files":[{"path":"Brakka.exe","sha256":"ab"}]})"},
      {"negative size", R"({"version":1,"install_folder":)" + folder_text +
                            R"(,"files":[{"path":"a","device":1,"inode":2,"size":-3,"mtime_ns":4,"ctime_ns":5,"sha256":"ab"}]})"},
  };
  // Sanity: the well-formed shape is read.
  write_text(cache_file, R"({"version":1,"install_folder":)" + folder_text + R"(,"files":[)" + entry + "]}");
  // The braces fill the identity in the order device, inode, size, mtime, ctime, matching the
  // numbers 1 to 5 in the entry.
  EXPECT_EQ(open()->lookup("Brakka.exe", {1, 2, 3, 4, 5}), "ab");
  for (const auto& [name, text] : files) {
    write_text(cache_file, text);
    auto known = open();
    EXPECT_FALSE(known->lookup("Brakka.exe", {1, 2, 3, 4, 5})) << name;
    // Saving after a bad load must replace the file with a valid one, even though this cache holds
    // no digests.
    ASSERT_TRUE(save(*known)) << name;
    const Json rewritten = Json::parse(read_text(cache_file));
    EXPECT_EQ(rewritten["version"], 1) << name;
    EXPECT_EQ(rewritten["install_folder"], folder.string()) << name;
  }
}

TEST_F(DigestCacheTest, SavingKeepsOnlyListedFilesAndLeavesNoTemporaryFile) {
  auto known = open();
  known->remember("Brakka.exe", identity("Brakka.exe"), sha256_of("exe"));
  // No gone.dll exists, so it borrows the executable's identity. The lookup below passes that same
  // identity and would hit if the entry had survived, so its miss shows that save dropped it.
  known->remember("gone.dll", identity("Brakka.exe"), sha256_of("exe"));
  ASSERT_TRUE(save(*known));
  EXPECT_FALSE(open()->lookup("gone.dll", identity("Brakka.exe")));
  // The single directory entry is the cache file itself; a leftover temporary file would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DigestCacheTest, TheScanTrustsRememberedDigestsOfUnchangedFiles) {
  // A remembered digest that disagrees with the file proves that the file was not read.
  auto known = open();
  known->remember("Brakka.exe", identity("Brakka.exe"), sha256_of("something else"));
  EXPECT_EQ(scan(*known), true);
  known->forget_all();  // what the repair button does: every file is read again
  EXPECT_EQ(scan(*known), false);
  // The scan stored the digest it computed, replacing the false one, without a call to remember
  // here.
  EXPECT_EQ(known->lookup("Brakka.exe", identity("Brakka.exe")), sha256_of("exe"));
  EXPECT_EQ(scan(*known), false);
}

TEST_F(DigestCacheTest, TheScanFindsAFileChangedInPlace) {
  auto known = open();
  // This scan fills the cache, which the next line confirms; otherwise the later answer would not
  // test a stale entry.
  ASSERT_EQ(scan(*known), false);
  ASSERT_TRUE(known->lookup("client/rudy.dat", identity("client/rudy.dat")));
  const auto before = identity("client/rudy.dat");
  write_text(folder / "client/rudy.dat", "RUDY");  // same size, new content
  // A rewrite could fall within the same timestamp step as the first write. Moving the time on by
  // a second makes mtime_ns differ for certain.
  fs::last_write_time(folder / "client/rudy.dat", fs::last_write_time(folder / "client/rudy.dat") + 1s);
  // With the size equal, the change has to be noticed through the timestamps.
  ASSERT_EQ(identity("client/rudy.dat").size, before.size);
  EXPECT_EQ(scan(*known), true);
}

}  // namespace
}  // namespace kivo
