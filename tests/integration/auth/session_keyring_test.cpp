#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "integration/auth/service_fixture.hpp"
#include "support/keyring_peer.hpp"
#include "support/private_bus.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::KeyringPeer;
using testing::ShellRun;
using testing::TempDir;

constexpr const char* kNotice = "[auth] the desktop keyring cannot keep the session key (";

size_t notices(const std::string& out) { return testing::occurrences(out, kNotice); }

std::string hex_of_file(const fs::path& file) {
  std::string hex;
  for (unsigned char c : testing::read_text(file)) hex += fmt::format("{:02x}", c);
  return hex;
}

// kivoctl remembers the session with its key in the desktop's keyring: Debian's GNOME Keyring on a
// private session bus, unlocked, locked, slow, or not there at all.
class SessionKeyring : public testing::AuthServiceTest {
 protected:
  ShellRun kivoctl(const std::string& args, const std::string& env) {
    return kivoctl_in(home, args, "secret-pass\n", "2>&1", env);
  }
  ShellRun login(const std::string& env) { return kivoctl("login ana --password-stdin", env); }
  bool signed_in(const std::string& env, std::string* out = nullptr) {
    auto run = kivoctl("whoami", env);
    if (out) *out = run.out;
    return run.status == 0;
  }

  TempDir home;
  fs::path key_file = home.path() / "data/com.kivo.client/protector.key";
  fs::path session_file = home.path() / "config/com.kivo.client/session.bin";
};

TEST_F(SessionKeyring, AnOpenKeyringKeepsTheKeyAndTakesOverAnOlderKeyFile) {
  // Signed in before the keyring was there: the key is in the file.
  ASSERT_EQ(login("").status, 0);
  ASSERT_TRUE(fs::exists(key_file));
  const auto old_key = hex_of_file(key_file);

  KeyringPeer keyring(home.path() / "keyring");
  ASSERT_TRUE(keyring.started());
  std::string out;
  EXPECT_TRUE(signed_in(keyring.env(), &out)) << out;
  EXPECT_EQ(notices(out), 0u) << out;
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(keyring.launcher_item(), old_key);

  // A new sign-in keeps using the keyring's key, and no file comes back.
  ASSERT_EQ(kivoctl("logout", keyring.env()).status, 0);
  auto again = login(keyring.env());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(signed_in(keyring.env()));
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(keyring.launcher_item(), old_key);
  EXPECT_EQ(testing::read_text(session_file).find("ana"), std::string::npos);

  // Where no keyring can be reached (a terminal without the desktop's bus) the session does not open,
  // but it is kept for the desktop, where it opens again.
  EXPECT_FALSE(signed_in(""));
  EXPECT_TRUE(fs::exists(session_file));
  EXPECT_TRUE(signed_in(keyring.env()));
}

TEST_F(SessionKeyring, WithoutASecretServiceTheFileServesAsBeforeWithoutAWord) {
  TempDir bus_folder;
  testing::PrivateBus bus(bus_folder.path().string(), false);  // nothing on it starts a keyring
  const auto env = fmt::format("DBUS_SESSION_BUS_ADDRESS='{}' ", bus.address());
  auto run = login(env);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(notices(run.out), 0u) << run.out;
  EXPECT_TRUE(fs::exists(key_file));
  std::string out;
  EXPECT_TRUE(signed_in(env, &out)) << out;
  EXPECT_EQ(notices(out), 0u) << out;
}

// The unlock prompt is refused (here it cannot show at all): the launcher says so once, keeps the session
// it cannot open for now, and a new sign-in falls back to a key file, which moves into the keyring once
// it is open again.
TEST_F(SessionKeyring, ALockedKeyringWhosePromptIsRefusedFallsBackToTheFile) {
  KeyringPeer keyring(home.path() / "keyring");
  ASSERT_TRUE(keyring.started());
  ASSERT_EQ(login(keyring.env()).status, 0);
  const auto first_key = keyring.launcher_item();
  ASSERT_EQ(first_key.size(), 64u);

  keyring.lock();
  std::string out;
  EXPECT_FALSE(signed_in(keyring.env(), &out));
  EXPECT_EQ(notices(out), 1u) << out;
  EXPECT_NE(out.find("(locked: the unlock prompt was refused); it is kept in a file instead\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(session_file));  // not discarded: its key is only locked away

  auto run = login(keyring.env());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(notices(run.out), 1u) << run.out;  // once, though the key was asked for twice
  ASSERT_TRUE(fs::exists(key_file));
  const auto file_key = hex_of_file(key_file);
  EXPECT_TRUE(signed_in(keyring.env()));

  keyring.restart();  // unlocked again
  EXPECT_TRUE(signed_in(keyring.env(), &out)) << out;
  EXPECT_EQ(notices(out), 0u) << out;
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(keyring.launcher_item(), file_key);
}

TEST_F(SessionKeyring, AKeyringThatDoesNotAnswerGivesWayToTheFileWithinSeconds) {
  KeyringPeer keyring(home.path() / "keyring");
  ASSERT_TRUE(keyring.started());
  ASSERT_EQ(login(keyring.env()).status, 0);

  keyring.pause();
  std::string out;
  EXPECT_FALSE(signed_in(keyring.env(), &out));
  EXPECT_EQ(notices(out), 1u) << out;
  EXPECT_NE(out.find("(no answer within 3.0 s)"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(session_file));

  keyring.resume();
  EXPECT_TRUE(signed_in(keyring.env(), &out)) << out;
  EXPECT_EQ(notices(out), 0u) << out;
}

// The player types the keyring's password into the desktop's own prompt (gcr-prompter on a virtual
// display): the session opens, and no key file is made.
TEST_F(SessionKeyring, ALockedKeyringOpensThroughTheDesktopsPrompt) {
  KeyringPeer keyring(home.path() / "keyring", "typed-pass");
  ASSERT_TRUE(keyring.started());
  ASSERT_EQ(login(keyring.env()).status, 0);
  const auto display_file = home.path() / "display";
  auto xvfb = testing::run_shell(fmt::format("Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 3>'{}' >/dev/null 2>&1 & echo $!",
                                             display_file.string()));
  for (int i = 0; i < 200 && testing::read_text(display_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const auto display = ":" + std::string(testing::read_text(display_file).c_str(), testing::read_text(display_file).find('\n'));
  keyring.show_prompts_on(display);
  keyring.lock();

  std::atomic<bool> typed{false};
  std::thread player([&] {
    const auto x = fmt::format("DISPLAY={} ", display);
    for (int i = 0; i < 400 && !typed; ++i) {
      auto window = testing::run_shell(x + "xdotool search --name '^Unlock Login Keyring$' 2>/dev/null | head -1").out;
      if (!window.empty()) {
        window.pop_back();
        testing::run_shell(fmt::format("{0}xdotool windowfocus --sync {1}; {0}xdotool type typed-pass; {0}xdotool key Return", x, window));
        typed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string out;
  EXPECT_TRUE(signed_in(keyring.env(), &out)) << out;
  player.join();
  EXPECT_TRUE(typed);
  EXPECT_EQ(notices(out), 0u) << out;
  EXPECT_FALSE(fs::exists(key_file));
  ::kill(std::atoi(xvfb.out.c_str()), SIGTERM);
}

}  // namespace
}  // namespace kivo
