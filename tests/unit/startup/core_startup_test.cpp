#include "startup/core_startup.hpp"

#include <gtest/gtest.h>

#include "app/deployment.hpp"

namespace kivo {
namespace {

TEST(DiscordAppId, EnvironmentValueIsTrimmedAndBlankFallsBack) {
  auto deploy = Deployment::compiled_in();
  auto env_with = [](std::optional<std::string> value) -> EnvLookup {
    return [value](std::string_view) { return value; };
  };
  EXPECT_EQ(discord_app_id_from(env_with("  123 \t"), deploy), "123");
  EXPECT_EQ(discord_app_id_from(env_with("   "), deploy), deploy.discord_app_id);
  EXPECT_EQ(discord_app_id_from(env_with(std::nullopt), deploy), deploy.discord_app_id);
}

TEST(Deployment, DefaultProfileStaysOnLoopback) {
  auto d = Deployment::compiled_in();
  EXPECT_TRUE(d.service_origin.starts_with("https://127.0.0.1"));
  EXPECT_EQ(d.game_server.rfind("127.", 0), 0u);
  EXPECT_EQ(d.retired_game_server.rfind("127.", 0), 0u);
}

TEST(Deployment, OverrideReplacesOnlyTheGivenKeysAndRejectsWrongTypes) {
  auto d = apply_deploy_override(Deployment::compiled_in(),
                                 R"({"service_origin": "http://127.0.0.1:9/", "download_hosts": ["a:1", "b:2"]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->service_origin, "http://127.0.0.1:9");
  EXPECT_EQ(d->download_hosts[1], "b:2");
  EXPECT_EQ(d->game_server, Deployment::compiled_in().game_server);
  EXPECT_FALSE(apply_deploy_override(Deployment::compiled_in(), R"({"download_hosts": ["only-one"]})"));
  EXPECT_FALSE(apply_deploy_override(Deployment::compiled_in(), R"({"game_server": 127})"));
  EXPECT_FALSE(apply_deploy_override(Deployment::compiled_in(), "[]"));
}

}  // namespace
}  // namespace kivo
