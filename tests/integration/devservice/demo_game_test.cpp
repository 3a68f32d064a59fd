/*
 * Checks that the demo game's catalogue, packages and patches agree with one another. The tests
 * take addresses, sizes and hashes from the catalogue or the release object, fetch the bytes from
 * the running service and hash them again. zip_entries looks inside the archives on disk.
 * Publishing moves the game from 1.4.6 to 1.4.7, and a start with reset brings it back.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include "devservice_test_support.hpp"

namespace kivo::devservice::testing {
namespace {

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Only the bytes that were filled in are printed, each as two digits: 0x0a becomes "0a", which
  // keeps the text at 64 characters.
  return fmt::format("{:02x}", fmt::join(digest, digest + length, ""));
}

// Entry name -> Unix mode, in archive order.
std::vector<std::pair<std::string, unsigned>> zip_entries(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, unsigned>> entries;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, nullptr);
  // An archive that cannot be opened gives an empty list, so callers check that they got entries
  // before trusting a comparison.
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    // Archives made for Unix keep the file mode in the upper 16 bits of the attributes. The mask
    // drops the file type: 0100755 becomes 0755.
    entries.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0), (attributes >> 16) & 0777);
  }
  zip_discard(archive);
  return entries;
}

struct DevServiceDemo : ServiceFixture {
  void SetUp() override { start({.https = false, .demo_account = false}); }
  // Parsed afresh at each call, so a call after publishing or a restart sees the new catalogue.
  Json brakka() { return Json::parse(service.catalogue_text())["games"][0]; }
};

TEST_F(DevServiceDemo, CatalogueDescribesTheServedPackageAndFiles) {
  auto game = brakka();
  EXPECT_EQ(game["id"], "brakka");
  EXPECT_EQ(game["exe_path"], "Brakka.exe");
  // The first version has no earlier one to patch from.
  EXPECT_TRUE(game["patch_url"].is_null());
  auto package = get(game["download_url"].get<std::string>().substr(service.download_url("").size()));
  EXPECT_EQ(package.body.size(), game["archive_size"].get<uint64_t>());
  EXPECT_EQ(sha256(package.body), game["archive_hash"]);
  std::vector<std::string> paths;
  for (const auto& file : game["files"]) {
    paths.push_back(file["path"]);
    auto served = get("/downloads/client/patch/" + file["path"].get<std::string>());
    EXPECT_EQ(sha256(served.body), file["sha256"]) << file["path"];
    EXPECT_EQ(served.body.size(), file["size"].get<uint64_t>()) << file["path"];
  }
  for (const char* core : {"Brakka.exe", "client/x64/brk64.exe", "client/x64/version.dll", "core/client/battle_hook.py.sealed"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), core), paths.end()) << core;
  auto entries = zip_entries(service.demo_release()->package_file);
  ASSERT_FALSE(entries.empty());
  // Pairs compare by name first, and upper case sorts before lower case, which puts "Brakka.exe"
  // ahead of "client/...".
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  EXPECT_EQ(entries.front(), (std::pair<std::string, unsigned>{"Brakka.exe", 0755}));
}

// Two services with separate folders must build identical archives, for the first version and the
// next. Anything taken from the folder, the address or the time of the build would make the bytes
// differ.
TEST_F(DevServiceDemo, PackagesAreTheSameBytesInEveryDataFolder) {
  kivo::testing::TempDir other_dir;
  DevService other;
  ASSERT_TRUE(other.start({.data_dir = other_dir.path(), .https = false, .demo_account = false}));
  auto mine = kivo::testing::read_text(service.demo_release()->package_file);
  EXPECT_EQ(mine, kivo::testing::read_text(other.demo_release()->package_file));
  auto next_mine = service.publish_next_version();
  auto next_other = other.publish_next_version();
  ASSERT_TRUE(next_mine && next_other);
  EXPECT_EQ(kivo::testing::read_text(next_mine->package_file), kivo::testing::read_text(next_other->package_file));
  EXPECT_EQ(next_mine->patch_sha256, next_other->patch_sha256);
}

TEST_F(DevServiceDemo, PublishingServesTheNextVersionWithAPatchOfChangedFiles) {
  // Taken before publishing, because the old tree is needed for the comparison below.
  auto first = service.demo_release();
  auto next = service.publish_next_version();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->version, "1.4.7");
  auto game = brakka();
  EXPECT_EQ(game["version"], "1.4.7");
  EXPECT_EQ(game["patch_hash"], next->patch_sha256);
  auto patch_path = next->patch_url.substr(service.download_url("").size());
  auto patch = get(patch_path);
  EXPECT_EQ(sha256(patch.body), next->patch_sha256);
  EXPECT_EQ(patch.body.size(), next->patch_size);
  // The patch carries exactly the files whose bytes changed between the two trees.
  std::vector<std::string> changed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(next->game_dir)) {
    if (!entry.is_regular_file()) continue;
    // Relative to the tree's root, the path has the same form as an entry name in the archive.
    auto relative = std::filesystem::relative(entry.path(), next->game_dir).string();
    if (kivo::testing::read_text(entry.path()) != kivo::testing::read_text(first->game_dir / relative)) changed.push_back(relative);
  }
  // Directory iteration has no fixed order. Only this list is sorted, so the patch archive must
  // itself hold its entries in sorted order.
  std::sort(changed.begin(), changed.end());
  std::vector<std::string> in_patch;
  // The leading slash has to go: joining an absolute path with / would discard www_dir.
  auto patch_file = service.www_dir() / patch_path.substr(1);
  for (const auto& [name, mode] : zip_entries(patch_file)) in_patch.push_back(name);
  // Two empty lists would also be equal, so this makes the next check mean something.
  EXPECT_FALSE(changed.empty());
  EXPECT_EQ(in_patch, changed);
  EXPECT_EQ(Json::parse(get("/api/launcher/feed").body)["client"]["patchSha256"], next->patch_sha256);
}

TEST_F(DevServiceDemo, RestartOnAnotherPortMovesCatalogueUrlsAndResetStartsOver) {
  // Publishing first gives the catalogue a patch_url, so both addresses can be checked after the
  // restart.
  ASSERT_TRUE(service.publish_next_version());
  auto old_origin = service.origin();
  service.stop();
  // Clients delete the deployment file to wait for the next one; the URLs must move all the same.
  std::filesystem::remove(service.deploy_file());
  ASSERT_TRUE(service.start({.data_dir = service.data_dir(), .https = false, .demo_account = false}));
  // If the port stayed the same, the address checks below would pass without anything having
  // moved.
  ASSERT_NE(service.origin(), old_origin);
  auto game = brakka();
  EXPECT_EQ(game["version"], "1.4.7");
  for (const char* key : {"download_url", "patch_url"}) {
    auto url = game[key].get<std::string>();
    ASSERT_TRUE(url.starts_with(service.download_url("/"))) << url;
    EXPECT_EQ(get(url.substr(service.download_url("").size())).status(), 200) << url;
  }
  service.stop();
  // With reset, the same folder goes back to the first version and the later package is removed
  // from disk.
  ASSERT_TRUE(service.start({.data_dir = service.data_dir(), .https = false, .reset = true, .demo_account = false}));
  EXPECT_EQ(brakka()["version"], "1.4.6");
  EXPECT_FALSE(std::filesystem::exists(service.www_dir() / "client" / "Brakka-client-1.4.7.zip"));
}

}  // namespace
}  // namespace kivo::devservice::testing
