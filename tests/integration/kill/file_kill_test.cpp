// The settings and the remembered sign-in killed while they are written: the file is the old one, whole,
// and the next write replaces it and leaves no temporary file.
#include "integration/kill/kill_fixture.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

// Kills kivoctl at the point where a finished temporary file would replace the real one, then
// compares the real file byte by byte and through a new process.
class FileWriteKilled : public KillFixture {
 protected:
  static void SetUpTestSuite() {
    // This function hides the one of the base class, so the service has to be started from here
    // before accounts can be added.
    KillFixture::SetUpTestSuite();
    // Two accounts, so that the user name tells the old session from the new one.
    for (const char* name : {"ana", "bruno"}) {
      auto put = service().put_account({.username = name, .password = "secret-pass", .tester = "approved"});
      ASSERT_TRUE(put) << put.error().message();
    }
  }

  void expect_no_temporary_files() const {
    for (const auto& entry : fs::recursive_directory_iterator(config_folder()))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
};

TEST_F(FileWriteKilled, SettingsKeepTheOldFileUntilTheNewOneIsWhole) {
  const auto update = [](int limit) {
    // Doubled braces are literal in the format string; only the last pair takes the limit, so
    // update(5) sends "downloadLimitMbps":5.
    return fmt::format(R"(call settings_update '{{"settings":{{"launchBehavior":"keep_open","downloadLimitMbps":{}}}}}')",
                       limit);
  };
  ASSERT_EQ(kivoctl(update(5)).status, 0);
  const auto file = config_folder() / "settings.json";
  const auto old = read_text(file);

  ASSERT_TRUE(was_killed(kivoctl(update(50), "file.replace/settings.json")));
  EXPECT_EQ(read_text(file), old);
  // The reply wraps the values in "settings", while the file read below has them at the top level.
  EXPECT_EQ(Json::parse(kivoctl("call settings_get").out)["settings"]["downloadLimitMbps"], 5);

  ASSERT_EQ(kivoctl(update(50)).status, 0);
  EXPECT_EQ(Json::parse(read_text(file))["downloadLimitMbps"], 50);
  expect_no_temporary_files();
}

TEST_F(FileWriteKilled, RememberedSignInKeepsTheOldSessionUntilTheNewOneIsWhole) {
  const auto whoami = [&] {
    auto run = kivoctl("whoami");
    // A failed run returns its output instead of a name, so that the comparison prints the reason.
    return run.status == 0 ? Json::parse(run.out)["username"].get<std::string>() : run.out;
  };
  ASSERT_EQ(kivoctl("login ana --password-stdin --remember", "", "secret-pass\n").status, 0);
  const auto file = config_folder() / "session.bin";
  const auto old = read_text(file);

  ASSERT_TRUE(was_killed(kivoctl("login bruno --password-stdin --remember", "file.replace/session.bin", "secret-pass\n")));
  EXPECT_EQ(read_text(file), old);
  // Equal bytes are not enough: the old session must still sign in.
  EXPECT_EQ(whoami(), "ana");

  ASSERT_EQ(kivoctl("login bruno --password-stdin --remember", "", "secret-pass\n").status, 0);
  EXPECT_EQ(whoami(), "bruno");
  expect_no_temporary_files();
}

}  // namespace
}  // namespace kivo::testing
