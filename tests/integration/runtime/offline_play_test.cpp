// A player with a remembered session and an installed game plays with the game service stopped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "devservice/dev_service.hpp"
#include "support/shell_command.hpp"
#include "support/run_time_text.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::run_shell;
using testing::ShellRun;
using testing::TempDir;

class OfflinePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start({.data_dir = home.path() / "service", .https = false, .password_iterations = 1000,
                               .demo_account = false}));
    ASSERT_TRUE(service.put_account({.username = "ana", .password = "secret-pass"}));
    deploy = home.path() / "deploy.json";
    fs::copy_file(service.deploy_file(), deploy);  // kept after the service has gone
  }
  ShellRun kivoctl(const std::string& args) {
    return run_shell(fmt::format("echo secret-pass | env -i PATH=/usr/bin:/bin HOME='{0}/home' "
                                 "XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data' XDG_CACHE_HOME='{0}/cache' "
                                 "KIVO_DEPLOY_CONFIG='{1}' {4}'{2}/kivoctl' {3} 2>&1",
                                 home.path().string(), deploy.string(), KIVO_BIN_DIR, args, testing::kWithoutWine));
  }

  TempDir home;
  devservice::DevService service;
  fs::path deploy;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";
};

TEST_F(OfflinePlay, ARememberedPlayerStartsAnInstalledGameWithTheServiceStopped) {
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  auto install = kivoctl("install brakka");
  ASSERT_EQ(install.status, 0) << install.out;
  // A program this machine runs by itself in place of the Windows one, so the test needs no Wine.
  testing::write_text(game / "Brakka.exe", "#!/bin/sh\nsleep 1\n");
  fs::permissions(game / "Brakka.exe", fs::perms::owner_all);
  service.stop();

  auto played = kivoctl("launch brakka");
  EXPECT_EQ(played.status, 0) << played.out;
  EXPECT_NE(testing::any_run_time(played.out).find("exited after Ns (exit code 0)"), std::string::npos) << played.out;
  auto games = kivoctl("games");
  EXPECT_EQ(games.status, 0) << games.out;
  EXPECT_TRUE(std::regex_search(games.out, std::regex(R"(\nbrakka +Brakka +\S+ +\S+ +installed +[12] s\n)"))) << games.out;

  // What the page sees, in a core of its own: the remembered player, the cached catalogue, and offline.
  testing::TestApp page;
  for (const auto& [name, folder] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                     std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"}})
    page.env.set(name, (home.path() / folder).string());
  page.env.set("KIVO_DEPLOY_CONFIG", deploy.string());
  page.start([](CoreOptions& o) { o.deploy.reset(); });
  EXPECT_EQ(page.call("auth_restore").value["username"], "ana");
  auto list = page.call("patcher_get_games");
  ASSERT_EQ(list.kind, CommandReply::Kind::Value) << list.value.dump();
  EXPECT_EQ(list.value[0]["is_installed"], true);
  EXPECT_EQ(page.call("get_network_state").value["offline"], true);
  EXPECT_GE(page.call("get_play_time", {{"gameId", "brakka"}}).value["totalSeconds"].get<uint64_t>(), 1u);
}

}  // namespace
}  // namespace kivo
