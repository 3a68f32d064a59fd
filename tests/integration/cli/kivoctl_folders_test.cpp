// kivoctl's main commands for a player whose folders are named in Latin-1, not UTF-8.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/text.hpp"
#include "devservice/dev_service.hpp"
#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::run_shell;
using testing::ShellRun;
using testing::TempDir;

// The demo game and one approved Tester, served over plain HTTP for the whole suite.
class KivoctlFolders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    service_ = std::make_unique<devservice::DevService>();
    ASSERT_TRUE(service_->start({.data_dir = data_->path() / "service", .https = false, .password_iterations = 1000,
                                 .demo_account = false}));
    ASSERT_TRUE(service_->put_account({.username = "ana", .password = "secret-pass"}));
  }
  static void TearDownTestSuite() {
    service_.reset();
    data_.reset();
  }

  // kivoctl with exactly the environment given (and PATH), the password on standard input.
  static ShellRun kivoctl(const std::string& environment, const std::string& args) {
    return run_shell(fmt::format("echo secret-pass | env -i PATH=/usr/bin:/bin {}{} KIVO_DEPLOY_CONFIG='{}' '{}/kivoctl' {} 2>&1",
                                 testing::kWithoutWine, environment, service_->deploy_file().string(), KIVO_BIN_DIR, args));
  }

  static inline std::unique_ptr<TempDir> data_;
  static inline std::unique_ptr<devservice::DevService> service_;
};

TEST_F(KivoctlFolders, LatinOneFoldersWorkAndEveryReplyAndFileIsUtf8) {
  struct Case {
    const char* label;
    std::string environment;  // relative to the test's folder ROOT
  } cases[] = {
      {"home folder", "HOME='ROOT/Jos\xE9'"},
      {"data folder", "HOME='ROOT/home' XDG_CONFIG_HOME='ROOT/config' XDG_DATA_HOME='ROOT/donn\xE9" "es'"},
  };
  for (const auto& c : cases) {
    TempDir root;
    std::string environment = c.environment;
    for (size_t at; (at = environment.find("ROOT")) != std::string::npos;) environment.replace(at, 4, root.path().string());
    SCOPED_TRACE(c.label);

    auto login = kivoctl(environment, "login ana --password-stdin");
    ASSERT_EQ(login.status, 0) << login.out;
    auto install = kivoctl(environment, "install brakka");
    EXPECT_EQ(install.status, 0) << install.out;
    EXPECT_NE(install.out.find("brakka is installed and up to date"), std::string::npos) << install.out;
    auto verify = kivoctl(environment, "verify brakka");
    EXPECT_EQ(verify.status, 0) << verify.out;
    auto games = kivoctl(environment, "games");
    EXPECT_EQ(games.status, 0) << games.out;
    EXPECT_NE(games.out.find("installed"), std::string::npos) << games.out;
    auto list = kivoctl(environment, "call patcher_get_games");
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_TRUE(is_utf8(list.out)) << list.out;
    EXPECT_EQ(Json::parse(list.out)[0]["is_installed"], true) << list.out;
    auto settings = kivoctl(environment, "call settings_get");
    EXPECT_EQ(settings.status, 0) << settings.out;
    EXPECT_TRUE(is_utf8(settings.out)) << settings.out;

    // The launcher's own files (not the game's) are all text a UTF-8 reader takes as it is.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      const auto name = entry.path().filename().string();
      const bool launcher_file = entry.path().string().find("com.kivo.client") != std::string::npos &&
                                 entry.path().string().find("/games/") == std::string::npos;
      if (!entry.is_regular_file() || !launcher_file || name == "session.bin" || name == "protector.key") continue;
      EXPECT_TRUE(is_utf8(testing::read_text(entry.path()))) << entry.path();
    }
  }
}

// Before a game page command the page has restored the session and loaded the game list; kivoctl does the
// same, so the catalogue (and every host the token rule allows) gets the remembered token.
TEST_F(KivoctlFolders, GamePageCommandsStartFromTheRestoredSession) {
  TempDir root;
  const std::string environment = fmt::format("HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data'",
                                              root.path().string());
  ASSERT_EQ(kivoctl(environment, "login ana --password-stdin").status, 0);
  for (const char* command : {"install brakka", "verify brakka", "diagnose brakka", "clear-cache brakka",
                              "renderer brakka dxvk"}) {
    service_->clear_requests();
    auto run = kivoctl(environment, command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.out;
    size_t catalogue_requests = 0;
    for (const auto& request : service_->requests()) {
      if (request.path != "/manifest.json") continue;
      ++catalogue_requests;
      EXPECT_TRUE(request.has_authorization) << command;
    }
    EXPECT_GE(catalogue_requests, 1u) << command;
  }
}

// A game's own Wine prefix is shown, set, refused when relative and given back, and kept in the settings.
TEST_F(KivoctlFolders, APrefixOfItsOwnIsShownSetAndGivenBack) {
  TempDir root;
  const auto environment = fmt::format("HOME='{}'", root.path().string());
  const auto home = root.path().string();
  struct Step {
    std::string args, out;
    int status;
  } steps[] = {
      {"prefix brakka", "brakka: " + home + "/.wine (the default)\n", 0},
      {"prefix other /games/other-prefix", "other: /games/other-prefix (its own)\n", 0},
      {"prefix brakka", "brakka: " + home + "/.wine (the default)\n", 0},
      {"prefix other relative", "{\"kind\":\"validation\",\"message\":\"Wine prefix must be an absolute path.\"}\n", 1},
      {"prefix other", "other: /games/other-prefix (its own)\n", 0},
      {"prefix other --default", "other: " + home + "/.wine (the default)\n", 0},
  };
  for (const auto& step : steps) {
    auto run = kivoctl(environment, step.args);
    EXPECT_EQ(run.out, step.out) << step.args;
    EXPECT_EQ(run.status, step.status) << step.args;
  }
}

}  // namespace
}  // namespace kivo
