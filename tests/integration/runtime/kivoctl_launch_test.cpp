#include <sys/wait.h>

#include <cstdio>

#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::TempDir;

class KivoctlLaunch : public AuthServiceTest {
 protected:
  struct Run {
    int status;
    std::string out;
  };
  // Runs kivoctl in a home of its own, pointed at the service, the password on standard input.
  Run kivoctl(const std::string& args) {
    auto input = home.path() / "stdin.txt";
    testing::write_text(input, "secret-pass\n");
    auto command = fmt::format(
        "env -i PATH=/usr/bin:/bin HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data' "
        "KIVO_DEPLOY_CONFIG='{1}' '{2}/kivoctl' {3} < '{4}' 2>&1",
        home.path().string(), service().deploy_file().string(), KIVO_BIN_DIR, args, input.string());
    Run run{0, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
  }
  void fake_game(const std::string& body) {
    testing::write_text(game / "Brakka.exe", "#!/bin/sh\n" + body);
    fs::permissions(game / "Brakka.exe", fs::perms::owner_all, fs::perm_options::add);
  }
  TempDir home;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";
};

TEST_F(KivoctlLaunch, WatchesTheGameAndReportsHowItEnded) {
  fake_game("exit 0\n");
  EXPECT_EQ(kivoctl("launch brakka").out,
            R"({"kind":"unauthorized","message":"Your session has expired. Please sign in again."})" "\n");
  ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);

  auto normal = kivoctl("launch brakka --server 10.1.2.3");
  EXPECT_EQ(normal.status, 0) << normal.out;
  EXPECT_NE(normal.out.find("starting brakka\nrunning (pid "), std::string::npos) << normal.out;
  EXPECT_NE(normal.out.find("exited after 0s (exit code 0)\n"), std::string::npos) << normal.out;

  testing::write_text(game / "client/log.txt", "last words\n");
  fake_game("exit 3\n");
  auto crash = kivoctl("launch brakka");
  EXPECT_EQ(crash.status, 1) << crash.out;
  EXPECT_NE(crash.out.find("crashed after 0s (exit code 3): Game process exited unexpectedly"), std::string::npos)
      << crash.out;
  EXPECT_NE(crash.out.find("[Log: log.txt]\nlast words\n"), std::string::npos) << crash.out;

  EXPECT_EQ(kivoctl("ps").out, "");
  EXPECT_EQ(kivoctl("renderer brakka Vulkan").out, "renderer of brakka: dxvk\n");
}

}  // namespace
}  // namespace kivo
