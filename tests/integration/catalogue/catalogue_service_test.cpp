/*
 * Checks where the launcher gets its catalogue when sources fail one after another: the service's
 * manifest, then its feed, then the cache file, then the catalogue compiled in. The first fixture
 * calls load_catalogue directly, and the second goes through the commands of a started app, which
 * also remembers the last catalogue. Sources are told apart mainly by version or id, such as 2.0.0
 * from the service and 1.4.6 from the compiled-in values. A 401 is the exception to the chain: it
 * stops the search with an error.
 */
#include <gtest/gtest.h>

#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "integration/service_suite.hpp"
#include "patcher/manifest/catalogue.hpp"
#include "patcher/patcher_state.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestEnvironment;

// Sixty-four hex characters, the length of a SHA-256 digest written in hex.
const std::string kHash(64, 'c');

// The default version differs from the compiled-in 1.4.6, so a test can see which source answered.
// Sizes and patch fields are left out.
Json game_json(const std::string& id, const std::string& version = "2.0.0") {
  return {{"id", id},           {"name", "Game " + id},      {"version", version},
          {"exe_path", "Brakka.exe"}, {"download_url", "https://127.0.0.1/" + id + ".zip"}, {"archive_hash", kHash}};
}

// The suite's service holds one account with a valid token; each test gets fresh folders and the
// one-game catalogue.
class CatalogueService : public testing::ServiceSuite {
 protected:
  // The token is issued once and lasts an hour, so the tests share it.
  static void SetUpTestSuite() {
    ServiceSuite::SetUpTestSuite();
    ASSERT_TRUE(service().put_account({.username = "ana", .password = "secret-pass"}));
    token_ = *service().issue_token("ana", std::chrono::hours(1));
  }
  // The service outlives each test, so the feed override and the catalogue are put back to a known
  // state before every one.
  void SetUp() override {
    ServiceSuite::SetUp();
    service().clear_feed_override();
    ASSERT_TRUE(service().set_catalogue(Json{{"schema_version", 1}, {"games", {game_json("brakka")}}}));
    deploy_.service_origin = service().origin();
    auto config = shared_client_config();
    // The client has to accept the service's certificate, or its requests would fail before
    // reaching a handler.
    config.extra_ca_file = service().ca_file().string();
    http_ = *HttpClient::create(config);
  }

  static const std::string& valid_token() { return token_; }
  // Built anew from the environment on each call, so a variable unset in the middle of a test
  // takes effect.
  Folders folders() const { return Folders(env_.lookup()); }
  Result<Manifest> load(std::optional<std::string> token = std::nullopt) {
    return load_catalogue(token, *http_, deploy_, folders());
  }
  // Also serves for a 200 whose body is unusable, as the cache test does with the feed.
  void refuse(const std::string& path, int status, std::string body = "") {
    service().add_fault({.path_pattern = path, .status = status, .body = std::move(body)});
  }

  TempDir dir_;
  // Must stay declared after dir_, since its initializer uses that folder's path.
  TestEnvironment env_{dir_.path()};
  Deployment deploy_ = Deployment::compiled_in();
  std::shared_ptr<HttpClient> http_;

 private:
  static inline std::string token_;
};

TEST_F(CatalogueService, AServedCatalogueIsUsedAndCachedWithTheTokenSent) {
  auto m = load(valid_token());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->games.at(0).version, "2.0.0");
  EXPECT_EQ(requests_to("/api/launcher/feed"), 0u);
  ASSERT_FALSE(service().requests().empty());
  EXPECT_TRUE(service().requests()[0].has_authorization);
  auto cached = read_catalogue_cache(folders());
  ASSERT_TRUE(cached);
  // Compared as JSON, which covers all the fields that get written out.
  EXPECT_EQ(manifest_to_json(*cached), manifest_to_json(*m));

  service().clear_requests();
  ASSERT_TRUE(load());
  // Without a token the request carries no authorization header at all. The requests were cleared
  // first, so index 0 belongs to this load.
  EXPECT_FALSE(service().requests()[0].has_authorization);
}

TEST_F(CatalogueService, A401EndsTheSearchEvenWithAValidCache) {
  // A usable cache is put in place first, so the error shows that a 401 outranks it and is not
  // merely the end of an empty search.
  write_catalogue_cache(folders(), compiled_in_catalogue(deploy_));
  auto m = load("not-a-token-the-service-issued");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(m.error().message(), "Your session has expired. Please sign in again.");
  EXPECT_EQ(requests_to("/api/launcher/feed"), 0u);
}

TEST_F(CatalogueService, UnusableCataloguesFallThroughToTheFeed) {
  // Each row stages one way for the manifest to be unusable, from a wrong schema number to a
  // missing file. All of them must be treated alike.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"schema 2", [] { ASSERT_TRUE(service().set_catalogue({{"schema_version", 2}, {"games", {game_json("brakka")}}})); }},
      {"no games", [] { ASSERT_TRUE(service().set_catalogue({{"games", Json::array()}})); }},
      {"duplicate id", [] { ASSERT_TRUE(service().set_catalogue({{"games", {game_json("a"), game_json("a")}}})); }},
      {"not JSON", [] { ASSERT_TRUE(service().set_catalogue_text("<html>")); }},
      {"404", [this] { refuse("/manifest.json", 404); }},
  };
  // An empty feed is still a valid answer: the game's version and hash are then filled in from the
  // compiled-in values.
  ASSERT_TRUE(service().set_feed(Json::object()));
  for (const auto& [label, stage] : cases) {
    SCOPED_TRACE(label);
    service().clear_faults();
    stage();
    auto m = load();
    ASSERT_TRUE(m);
    const auto& g = m->games.at(0);
    EXPECT_EQ(g.id, "brakka");
    EXPECT_EQ(g.version, "1.4.6");
    EXPECT_EQ(g.archive_hash, deploy_.full_package_sha256);
    // Sizes and patch data are not filled in that way. The compiled-in catalogue has both sizes,
    // yet here they stay empty because the feed did not give them.
    EXPECT_FALSE(g.archive_size || g.patch_url || g.patch_hash || g.patch_size);
    EXPECT_EQ(g.server_status, ServerStatus::Online);
    auto cached = read_catalogue_cache(folders());
    ASSERT_TRUE(cached) << "the feed's catalogue is cached";
    EXPECT_EQ(manifest_to_json(*cached), manifest_to_json(*m));
  }
}

TEST_F(CatalogueService, TheFeedsValuesReachTheCatalogue) {
  // Takes the manifest out of play so that the feed is the one to answer.
  refuse("/manifest.json", 503);
  ASSERT_TRUE(service().set_feed({{"client", {{"version", "1.5.0"}, {"url", "https://127.0.0.1/new.zip"}, {"size", 99},
                                              {"patchUrl", "https://127.0.0.1/p.zip"}, {"patchSha256", kHash}}},
                                  {"server", {{"status", "Maintenance"}, {"maintenanceMessage", "Back at 18:00"}}}}));
  auto m = load();
  ASSERT_TRUE(m);
  const auto& g = m->games.at(0);
  EXPECT_EQ(g.version, "1.5.0");
  EXPECT_EQ(g.download_url, "https://127.0.0.1/new.zip");
  EXPECT_EQ(g.archive_size, 99u);
  EXPECT_EQ(g.patch_hash, kHash);
  // The feed wrote "Maintenance" with a capital letter, and it still maps to the status.
  EXPECT_EQ(g.server_status, ServerStatus::Maintenance);
  EXPECT_EQ(g.maintenance_message, "Back at 18:00");
}

TEST_F(CatalogueService, WithoutServiceAnswersTheCacheThenTheCompiledInCatalogueServe) {
  refuse("/manifest.json", 500);
  // A 200 with a body that does not parse counts as no answer, so the search moves on to the
  // cache.
  refuse("/api/launcher/feed", 200, "not json");
  auto cached = *manifest_from_json(Json{{"games", {game_json("cached", "0.9")}}});
  write_catalogue_cache(folders(), cached);
  const auto cache_file = *catalogue_cache_path(folders());
  // Taken after the write and compared after the load, to catch a rewrite with identical content.
  const auto written = fs::last_write_time(cache_file);
  auto m = load();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->games.at(0).id, "cached");
  EXPECT_EQ(fs::last_write_time(cache_file), written) << "a catalogue read from the cache is not rewritten";

  // Writing does not reject the duplicate; reading does, so the search goes one step further to
  // the compiled-in catalogue.
  cached.games.push_back(cached.games[0]);  // duplicate id: the cache is no longer usable
  write_catalogue_cache(folders(), cached);
  m = load();
  ASSERT_TRUE(m);
  EXPECT_EQ(manifest_to_json(*m), manifest_to_json(compiled_in_catalogue(deploy_)));
}

TEST_F(CatalogueService, NoNetworkAndNoCacheGiveTheCompiledInCatalogue) {
  service().add_fault({.path_pattern = "*", .drop_connection = true});
  // With both variables gone no cache path can be worked out, and load must still succeed without
  // reading or writing one.
  env_.unset("XDG_CACHE_HOME");
  env_.unset("HOME");  // no cache folder at all
  auto m = load();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->games.size(), 1u);
  EXPECT_EQ(m->games[0].version, "1.4.6");
  // Larger than 4294967295, so the size needs more than 32 bits.
  EXPECT_EQ(m->games[0].archive_size, 8176835918u);
  EXPECT_EQ(m->games[0].patch_size, 7261258u);
}

// The commands on a started core pointed at the service.
class CatalogueCommands : public CatalogueService {
 protected:
  // The options are changed before the core starts, and the session is set afterwards because auth
  // exists only once the app is running.
  void SetUp() override {
    CatalogueService::SetUp();
    app_.start([](CoreOptions& options) {
      options.deploy->service_origin = service().origin();
      options.deploy->ca_file = service().ca_file().string();
    });
    sign_in(valid_token());
  }
  // The launcher believes the session valid for another hour; the service decides whether it is.
  void sign_in(const std::string& token) { app_.app->auth->set_session(Session{token, unix_now() + 3600, {}}); }
  testing::TestApp app_;
};

TEST_F(CatalogueCommands, ARefusedSessionFailsOnlyUntilACatalogueIsKnown) {
  // Nothing has been fetched yet, so the 401 has no earlier catalogue to fall back on and reaches
  // the caller.
  sign_in("forged");
  auto manifest = app_.call("patcher_get_manifest");
  ASSERT_EQ(manifest.kind, CommandReply::Kind::Error);
  EXPECT_EQ(manifest.error->to_json(),
            (Json{{"kind", "unauthorized"}, {"message", "Your session has expired. Please sign in again."}}));
  EXPECT_EQ(app_.call("patcher_get_games").kind, CommandReply::Kind::Error);
  // The failed calls must not leave a catalogue behind.
  EXPECT_FALSE(app_.app->patcher->current_catalogue());

  sign_in(valid_token());
  auto first = app_.call("patcher_get_games");
  ASSERT_EQ(first.kind, CommandReply::Kind::Value);
  // The service now refuses the token again, but the catalogue from the call before is known, so
  // the same list is returned.
  sign_in("forged");
  auto second = app_.call("patcher_get_games");
  ASSERT_EQ(second.kind, CommandReply::Kind::Value);
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(second.value[0]["manifest"]["version"], "2.0.0");
  EXPECT_EQ(second.value[0]["is_installed"], false);
  EXPECT_EQ(second.value[0]["installed_version"], nullptr);
}

TEST_F(CatalogueCommands, TheManifestCommandRepliesWithTheStoredCatalogue) {
  auto reply = app_.call("patcher_get_manifest");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value);
  ASSERT_TRUE(app_.app->patcher->current_catalogue());
  EXPECT_EQ(reply.value, manifest_to_json(*app_.app->patcher->current_catalogue()));
  EXPECT_EQ(reply.value["games"][0]["id"], "brakka");
  // game_json gives no patch_url, and it reads as null in the reply.
  EXPECT_TRUE(reply.value["games"][0]["patch_url"].is_null());
}

}  // namespace
}  // namespace kivo
