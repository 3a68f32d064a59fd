#include "integration/auth/service_fixture.hpp"
#include "support/run_time_text.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::AuthServiceTest;
using testing::TempDir;

class KivoctlLaunch : public AuthServiceTest {
 protected:
  // The password is always on standard input, for the one test that signs in.
  testing::ShellRun kivoctl(const std::string& args) { return kivoctl_in(home, args, "secret-pass\n", "2>&1"); }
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
  EXPECT_NE(testing::any_run_time(normal.out).find("exited after Ns (exit code 0)\n"), std::string::npos) << normal.out;

  testing::write_text(game / "client/log.txt", "last words\n");
  fake_game("exit 3\n");
  auto crash = kivoctl("launch brakka");
  EXPECT_EQ(crash.status, 1) << crash.out;
  EXPECT_NE(testing::any_run_time(crash.out).find("crashed after Ns (exit code 3): Game process exited unexpectedly"),
            std::string::npos)
      << crash.out;
  EXPECT_NE(crash.out.find("[Log: log.txt]\nlast words\n"), std::string::npos) << crash.out;

  EXPECT_EQ(kivoctl("ps").out, "");
  EXPECT_EQ(kivoctl("renderer brakka Vulkan").out, "renderer of brakka: dxvk\n");
}

}  // namespace
}  // namespace kivo
