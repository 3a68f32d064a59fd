#include <sys/wait.h>

#include <cstdio>

#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {

using testing::AuthServiceTest;
using testing::TempDir;

struct CliRun {
  int status;
  std::string out;
};

class KivoctlAuth : public AuthServiceTest {
 protected:
  // Runs kivoctl in a home of its own, pointed at the service, with `input` on its standard input.
  CliRun kivoctl(const std::string& args, const std::string& input = "") {
    auto input_file = home.path() / "stdin.txt";
    testing::write_text(input_file, input);
    auto command = fmt::format(
        "env -i HOME='{0}/home' XDG_CONFIG_HOME='{0}/config' XDG_DATA_HOME='{0}/data' KIVO_DEPLOY_CONFIG='{1}' "
        "'{2}/kivoctl' {3} < '{4}' 2>/dev/null",
        home.path().string(), service().deploy_file().string(), KIVO_BIN_DIR, args, input_file.string());
    CliRun run{0, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
  }
  TempDir home;
};

TEST_F(KivoctlAuth, LoginWhoamiLogout) {
  EXPECT_EQ(kivoctl("whoami").out, "not signed in\n");
  auto refused = kivoctl("login ana --password-stdin", "wrong\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, R"({"kind":"invalidCredentials","message":"Incorrect username or password."})" "\n");

  auto login = kivoctl("login --password-stdin", "ana\nsecret-pass\n");  // the login is asked for, then the password
  ASSERT_EQ(login.status, 0) << login.out;
  EXPECT_EQ(Json::parse(login.out)["username"], "ana");
  auto whoami = kivoctl("whoami");
  EXPECT_EQ(whoami.status, 0);
  EXPECT_EQ(Json::parse(whoami.out)["username"], "ana");

  EXPECT_EQ(kivoctl("logout").out, "signed out\n");
  auto after = kivoctl("whoami");
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "not signed in\n");

  ASSERT_EQ(kivoctl("login ana --no-remember", "secret-pass\n").status, 0);
  EXPECT_EQ(kivoctl("whoami").out, "not signed in\n");
}

}  // namespace
}  // namespace kivo
