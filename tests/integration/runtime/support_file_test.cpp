#include <gtest/gtest.h>
#include <sys/stat.h>

#include "auth/auth_state.hpp"
#include "integration/auth/service_fixture.hpp"
#include "process/support_bundle.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The support file of a game whose logs are far larger than the file may be: it keeps their ends and
// stays within 1 MiB, with every part in place.
TEST(SupportFile, HugeLogsAreCutToTheirEndsAndTheFileStaysWithinOneMebibyte) {
  testing::TestApp t;
  t.start();
  const fs::path game = t.dir / "data/com.kivo.client/games/brakka";
  write_text(game / "Brakka.exe", "game");
  write_text(game / ".kivo-install.json", R"({"game_id":"brakka","version":"1.4.6","exe_path":"Brakka.exe","installed_at":5})");
  std::string big;
  for (int i = 0; i < 60000; ++i) big += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
  for (const char* log : {"client/logs/new_brk_logon.jsonl", "logs/new_brk_logon.jsonl", "client/x64/brk64_d3d9.log",
                          "client/log.txt", "client/logs/d3d9_compat.log", "client/logs/brkhook_faults.log"})
    write_text(game / log, big + "the last line of " + log + "\n");
  const fs::path file = t.dir / "support.json";
  auto reply = t.call("save_support_file", {{"gameId", "brakka"}, {"path", file.string()}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  const auto text = read_text(file);
  EXPECT_EQ(reply.value["bytes"], text.size());
  EXPECT_LE(text.size(), kMaxSupportFileBytes);
  struct stat st{};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto doc = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"supportFile", "createdAt", "gameId", "versions", "diagnostics", "settings",
                                            "installRecord", "playTime", "lastCrash", "logTails"}));
  EXPECT_EQ(doc["versions"]["launcher"], "0.1.7");
  EXPECT_EQ(doc["installRecord"]["version"], "1.4.6");
  ASSERT_EQ(doc["logTails"].size(), 6u);
  for (const auto& tail : doc["logTails"]) {
    ASSERT_FALSE(tail["lines"].empty());
    EXPECT_EQ(tail["lines"].back(), "the last line of " + tail["file"].get<std::string>());
  }
}

// kivoctl writes the support file of a game that crashed: its crash, its logs, the versions; and none of
// the session token (which the game wrote into its log), the password, or the home folder (which holds
// the launcher's data here, as it does by default).
class KivoctlSupportFile : public testing::AuthServiceTest {
 protected:
  testing::ShellRun kivoctl(const std::string& args) {
    return kivoctl_in(home, args, "secret-pass\n", "2>&1", "XDG_DATA_HOME='" + (home.path() / "home/.local/share").string() + "' ");
  }
  TempDir home;
  fs::path game = home.path() / "home/.local/share/com.kivo.client/games/brakka";
};

TEST_F(KivoctlSupportFile, DiagnoseWritesTheBundleWithoutSecrets) {
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  write_text(game / "Brakka.exe", "#!/bin/sh\necho \"started with $*\" >> \"$(dirname \"$0\")/client/log.txt\"\n"
                                  "echo 'fatal: device lost' >> \"$(dirname \"$0\")/client/log.txt\"\nexit 3\n");
  fs::permissions(game / "Brakka.exe", fs::perms::owner_all);
  fs::create_directories(game / "client");
  EXPECT_EQ(kivoctl("launch brakka").status, 1);
  const auto log = read_text(game / "client/log.txt");
  const auto at = log.find("-token=");
  ASSERT_NE(at, std::string::npos) << log;
  const auto token = log.substr(at + 7, log.find(' ', at) - at - 7);
  ASSERT_GT(token.size(), 20u);

  const auto file = home.path() / "out/support.json";
  fs::create_directories(file.parent_path());
  auto run = kivoctl("diagnose brakka --bundle '" + file.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("support file: " + file.string() + " ("), std::string::npos) << run.out;
  const auto text = read_text(file);
  const auto doc = Json::parse(text);
  EXPECT_TRUE(doc["versions"]["wine"].get<std::string>().starts_with("wine-")) << doc["versions"];  // Debian's Wine
  EXPECT_EQ(doc["versions"]["launcher"], "0.1.7");
  EXPECT_EQ(doc["lastCrash"]["exit_code"], 3);
  EXPECT_NE(doc["lastCrash"]["log_tail"].get<std::string>().find("fatal: device lost"), std::string::npos);
  EXPECT_NE(text.find("started with -token=[token]"), std::string::npos);
  EXPECT_GE(doc["playTime"]["lastStartedAt"].get<uint64_t>(), 1u);
  for (const std::string& secret : {token, std::string("secret-pass"), (home.path() / "home").string()})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(doc["diagnostics"]["installDir"], "~/.local/share/com.kivo.client/games/brakka");
}

}  // namespace
}  // namespace kivo
