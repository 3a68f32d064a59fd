/*
 * Checks how a catalogue is built from a server feed or from compiled-in values, and how it is
 * cached on disk. The feed tests turn JSON text into a manifest through feed_game and look at its
 * first game, where each field shows whether the feed's value or a default was taken. The cache
 * tests write a catalogue, read it back and expect nothing when the file is unusable; the
 * environment variables decide where that file lies.
 */
#include <gtest/gtest.h>

#include "patcher/manifest/catalogue.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestEnvironment;
using testing::write_text;

const std::string kHash(64, 'b');

// The result refers into keep, so keep must outlive it. Calling this again with the same keep
// replaces the manifest, and the earlier reference must not be used after that.
const GameManifest& feed_game(const std::string& feed_text, const Deployment& deploy, Manifest& keep) {
  keep = catalogue_from_feed(Json::parse(feed_text), deploy);
  return keep.games.at(0);
}

TEST(FeedCatalogue, AnEmptyFeedGivesEveryDefault) {
  auto deploy = Deployment::compiled_in();
  // The last three are valid JSON but not objects; they must act like an empty feed and not fail.
  for (auto text : {"{}", "[1,2]", "\"text\"", "null"}) {
    Manifest keep;
    const auto& g = feed_game(text, deploy, keep);
    EXPECT_EQ(keep.schema_version, 1u);
    EXPECT_EQ(g.id, "brakka");
    EXPECT_EQ(g.version, "1.4.6");
    // The full package is named 1.4.3 while the game's version is 1.4.6, so the version must not
    // be derived from this address.
    EXPECT_EQ(g.download_url, deploy.download_url("/client/Brakka-client-1.4.3.zip"));
    EXPECT_EQ(g.archive_hash, deploy.full_package_sha256);
    EXPECT_FALSE(g.archive_size);
    EXPECT_FALSE(g.patch_url || g.patch_hash || g.patch_size || g.maintenance_message);
    EXPECT_EQ(g.server_status, ServerStatus::Online);
    ASSERT_EQ(g.news.size(), 3u);
    EXPECT_TRUE(g.news[0].title.starts_with("Brakka v1.4.6 — ")) << g.news[0].title;
  }
}

TEST(FeedCatalogue, TakesWellFormedValuesAndIgnoresTheRest) {
  auto deploy = Deployment::compiled_in();
  Manifest keep;
  const auto& g = feed_game(R"({"client":{"version":"","url":"anything","sha256":")" + std::string(64, 'A') +
                                R"(","size":12,"patchUrl":"https://h/p.zip","patchSha256":")" + kHash +
                                R"(","patchSize":7},"server":{"status":"MAINTENANCE","maintenanceMessage":"  back soon "},
                                  "access":{"maintenance":false}})",
                            deploy, keep);
  // An empty version is still text, so it is taken as given and the default 1.4.6 does not step
  // in. The address "anything" is not checked at this stage either.
  EXPECT_EQ(g.version, "");
  EXPECT_EQ(g.download_url, "anything");
  EXPECT_EQ(g.archive_hash, std::string(64, 'A'));
  EXPECT_EQ(g.archive_size, 12u);
  EXPECT_EQ(g.patch_url, "https://h/p.zip");
  EXPECT_EQ(g.patch_hash, kHash);
  EXPECT_EQ(g.patch_size, 7u);
  // The status word matches in capitals too, and the server's maintenance holds although access
  // says false.
  EXPECT_EQ(g.server_status, ServerStatus::Maintenance);
  EXPECT_EQ(g.maintenance_message, "  back soon ");
  // With an empty version, the space after it follows the "v" directly, which gives these nine
  // characters.
  EXPECT_EQ(g.news[0].title.substr(0, 9), "Brakka v ");

  // Each client value just misses its rule: 63 hash digits where 64 are needed, a negative size, a
  // fractional size and an empty address. The archive hash returns to its default, while the
  // optional fields stay unset.
  const auto& bad = feed_game(R"({"client":{"sha256":")" + std::string(63, 'a') + R"(","patchSha256":")" +
                                  std::string(63, 'a') + R"(","size":-1,"patchSize":1.5,"patchUrl":""},
                                  "server":{"maintenanceMessage":null},"access":{"maintenance":true,"maintenanceMessage":"x"}})",
                              deploy, keep);
  EXPECT_EQ(bad.archive_hash, deploy.full_package_sha256);
  EXPECT_FALSE(bad.patch_hash || bad.archive_size || bad.patch_size || bad.patch_url);
  // The server gives no status here, so access.maintenance alone sets this.
  EXPECT_EQ(bad.server_status, ServerStatus::Maintenance);
  EXPECT_FALSE(bad.maintenance_message) << "a null server message hides the access message";

  // The server object has no message key at all, so the access message is used. A status that is
  // not text counts as online.
  const auto& access_only = feed_game(R"({"access":{"maintenanceMessage":"from access"},"server":{"status":5}})", deploy, keep);
  EXPECT_EQ(access_only.maintenance_message, "from access");
  EXPECT_EQ(access_only.server_status, ServerStatus::Online);
}

TEST(CompiledInCatalogue, CarriesBothPackagesAndPassesValidation) {
  auto deploy = Deployment::compiled_in();
  auto m = compiled_in_catalogue(deploy);
  ASSERT_EQ(m.games.size(), 1u);
  const auto& g = m.games[0];
  EXPECT_EQ(g.version, "1.4.6");
  EXPECT_EQ(g.archive_size, 8176835918u);
  EXPECT_EQ(g.patch_size, 7261258u);
  EXPECT_EQ(g.patch_url, deploy.download_url("/client/Brakka-patch-1.4.6.zip"));
  EXPECT_TRUE(validate_manifest(m));
}

TEST(CatalogueCache, PathPrefersLocalAppDataThenTheCacheFolder) {
  TempDir dir;
  TestEnvironment env(dir.path());
  EXPECT_EQ(catalogue_cache_path(Folders(env.lookup())), dir / "cache" / "com.kivo.client" / "cached_manifest.json");
  // The value is used exactly as written, relative path and backslash included.
  env.set("LOCALAPPDATA", "relative\\as written");
  EXPECT_EQ(catalogue_cache_path(Folders(env.lookup())), fs::path("relative\\as written") / "com.kivo.client" / "cached_manifest.json");
  // Without any of the three variables no cache folder can be named, so there is no path.
  env.unset("LOCALAPPDATA");
  env.unset("XDG_CACHE_HOME");
  env.unset("HOME");
  EXPECT_FALSE(catalogue_cache_path(Folders(env.lookup())));
}

TEST(CatalogueCache, WritesIndentedAndReadsOnlyUsableCatalogues) {
  TempDir dir;
  TestEnvironment env(dir.path());
  Folders folders(env.lookup());
  auto m = compiled_in_catalogue(Deployment::compiled_in());
  write_catalogue_cache(folders, m);
  auto text = testing::read_text(*catalogue_cache_path(folders));
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"games\": [")) << text.substr(0, 40);
  ASSERT_TRUE(read_catalogue_cache(folders));
  // Comparing the JSON forms covers each written field at once.
  EXPECT_EQ(manifest_to_json(*read_catalogue_cache(folders)), manifest_to_json(m));
  EXPECT_EQ(fs::directory_iterator(catalogue_cache_path(folders)->parent_path())->path().filename(),
            "cached_manifest.json");  // no temporary file left behind

  m.games.push_back(m.games[0]);  // duplicate id
  // A readable cache is in place before this write, so the failed read shows that the old
  // catalogue is no longer served.
  write_catalogue_cache(folders, m);
  EXPECT_FALSE(read_catalogue_cache(folders));
  // A manifest without games passes validate_manifest, yet the cache must not offer it as usable.
  write_catalogue_cache(folders, Manifest{});
  EXPECT_FALSE(read_catalogue_cache(folders));
  write_text(*catalogue_cache_path(folders), "not json");
  EXPECT_FALSE(read_catalogue_cache(folders));
}

TEST(CatalogueCache, AnUnwritableCacheIsIgnored) {
  TempDir dir;
  TestEnvironment env(dir.path());
  write_text(dir / "cache" / "com.kivo.client", "a file where the folder must be");
  Folders folders(env.lookup());
  // The cache folder cannot be created where a file lies; the write has to return quietly and
  // leave nothing to read.
  write_catalogue_cache(folders, compiled_in_catalogue(Deployment::compiled_in()));
  EXPECT_FALSE(read_catalogue_cache(folders));
}

}  // namespace
}  // namespace kivo
