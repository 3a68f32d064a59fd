#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {

using testing::AuthServiceTest;
using testing::ShellRun;
using testing::TempDir;

class KivoctlAuth : public AuthServiceTest {
 protected:
  ShellRun kivoctl(const std::string& args, const std::string& input = "") {
    // Standard error is discarded so that the output can be compared exactly.
    return kivoctl_in(home, args, input, "2>/dev/null");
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

  // The sign-in succeeds but ends with its process, so the next whoami finds nothing.
  ASSERT_EQ(kivoctl("login ana --no-remember", "secret-pass\n").status, 0);
  EXPECT_EQ(kivoctl("whoami").out, "not signed in\n");
}

// Signing out forgets the remembered session even where the file cannot be removed: here it is a mount
// point (bound over itself in a mount namespace of the sign-out's own), which unlink refuses as busy.
TEST_F(KivoctlAuth, ASessionFileThatCannotBeRemovedSignsNobodyInAgain) {
  ASSERT_EQ(kivoctl("login ana --password-stdin", "secret-pass\n").status, 0);
  auto file = home.path() / "config/com.kivo.client/session.bin";
  ASSERT_TRUE(std::filesystem::exists(file));
  auto pinned = kivoctl_in(home, "logout", "", "2>&1",
                           fmt::format("unshare -m --propagation private sh -c 'mount --bind \"$0\" \"$0\" && exec \"$@\"' '{}' ",
                                       file.string()));
  EXPECT_EQ(pinned.status, 1) << pinned.out;
  EXPECT_NE(pinned.out.find("busy"), std::string::npos) << pinned.out;
  EXPECT_EQ(kivoctl("whoami").out, "not signed in\n");
}

}  // namespace
}  // namespace kivo
