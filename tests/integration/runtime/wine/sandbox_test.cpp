#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "integration/auth/service_fixture.hpp"
#include "support/private_bus.hpp"
#include "support/run_time_text.hpp"
#include "wine_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The processes below `pid`, `pid` first, as /proc lists each one's children.
std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> out = {pid};
  for (size_t i = 0; i < out.size(); ++i) {
    const fs::path tasks = fmt::format("/proc/{}/task", out[i]);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::istringstream children(testing::read_text(task.path() / "children"));
      for (pid_t child; children >> child;) out.push_back(child);
    }
  }
  return out;
}

// A /proc file of NUL-separated texts as lines.
std::string proc_lines(pid_t pid, const char* file) {
  std::string text = "\n" + testing::read_text(fmt::format("/proc/{}/{}", pid, file));
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

// A TCP listener on 127.0.0.1 of the test's own network; connections wait in its backlog.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The terminal road into the sandbox: kivoctl signs in and starts the game through Wine in the shared
// prefix, with the settings of each case.
class SandboxedGame : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    testing::install_demo_game(game);
    ASSERT_EQ(kivoctl("login ana --password-stdin").status, 0);
  }
  void settings(const std::string& json) { write_text(home.path() / "config/com.kivo.client/settings.json", json); }
  testing::ShellRun kivoctl(const std::string& args, const std::string& env = "BRAKKA_DEMO_SWITCHES='--run-seconds 0' ") {
    return kivoctl_in(home, args, "secret-pass\n", "2>&1",
                      "WINEPREFIX='" + testing::shared_wine_prefix().string() + "' " + env);
  }
  TempDir home;
  fs::path game = home.path() / "data/com.kivo.client/games/brakka";
};

// What the game may reach: its own folder (the hand-over files in it too), and the network unless it is
// switched off; not the player's keys, the launcher's session, another game's folder or the system's
// folders. Without the sandbox the same program reaches them all, so the refusals are the sandbox's.
TEST_F(SandboxedGame, SeesItsOwnFolderAndTheNetworkItIsGivenAndNothingOfThePlayers) {
  const fs::path key = home.path() / "home/.ssh/id_ed25519";
  const fs::path session = home.path() / "config/com.kivo.client/session.bin";
  const fs::path other_game = home.path() / "data/com.kivo.client/games/other/save.dat";
  write_text(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write_text(other_game, "another game's save\n");
  ASSERT_TRUE(fs::exists(session));
  fs::copy_file(KIVO_SANDBOX_PROBE, game / "Brakka.exe", fs::copy_options::overwrite_existing);
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string port = std::to_string(listener.port());
  const fs::path written = game / "saves/probe.txt";
  fs::create_directories(written.parent_path());

  struct Case {
    std::string name;
    std::string settings;
    bool sandboxed;
    bool network;
  } cases[] = {{"no sandbox", R"({})", false, true},
               {"sandbox", R"({"sandboxGame": true})", true, true},
               {"no network (which is in the sandbox)", R"({"noNetworkGames": ["brakka"]})", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.settings);
    std::string tries = "read " + key.string() + " read " + session.string() + " read " + other_game.string() +
                        " read " + (game / ".kivo-sso-session.json").string() + " write " + written.string() +
                        " connect " + port;
    if (c.sandboxed) tries += " write /usr/kivo-sandbox-probe";
    auto run = kivoctl("launch brakka", "SANDBOX_PROBE='" + tries + "' ");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto said = [&](const std::string& what, const fs::path& target, bool allowed) {
      const auto line = what + " " + target.string() + (allowed ? ": allowed\n" : ": refused (error ");
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    };
    said("read", key, !c.sandboxed);
    said("read", session, !c.sandboxed);
    said("read", other_game, !c.sandboxed);
    said("read", game / ".kivo-sso-session.json", true);
    said("write", written, true);
    said("connect", port, c.network);
    if (c.sandboxed) said("write", "/usr/kivo-sandbox-probe", false);
    EXPECT_EQ(testing::read_text(written), "probe\n");
    fs::remove(written);
  }
  EXPECT_FALSE(fs::exists("/usr/kivo-sandbox-probe"));
}

// The hand-over reaches the game in the sandbox, and the starter's report comes out of it: the full
// Windows exit code and Wine's crash report in the log tail.
TEST_F(SandboxedGame, HandOverExitCodeAndCrashReportCrossTheSandbox) {
  settings(R"({"sandboxGame": true})");
  auto run = kivoctl("launch brakka", "BRAKKA_DEMO_SWITCHES='--crash --write-crash-log --run-seconds 0' ");
  EXPECT_EQ(run.status, 1) << run.out;
  for (const char* line : {"signed in as: ana\nidentity file: ana\ntoken: handed over (",
                           "crashed after Ns (exit code -1073741819): Game crashed with Access Violation (0xC0000005).",
                           "--- log tail ---\n[Log: new_brk_logon.jsonl]\n",
                           "\n\n[Wine crash report]\nUnhandled exception: page fault"})
    EXPECT_NE(testing::any_run_time(run.out).find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_FALSE(fs::exists(game / ".kivo-sso-session.json"));
}

// The game's own Unix process is the starter's child in the sandbox too, so an end by a signal is told as
// outside: no exit code, and within 7 seconds a crash.
TEST_F(SandboxedGame, AGameEndedByASignalIsToldWithoutAnExitCode) {
  settings(R"({"sandboxGame": true})");
  const auto log = home.path() / "launch.txt";
  kivoctl_in(home, "launch brakka", "", "> '" + log.string() + "' 2>&1 &",
             "WINEPREFIX='" + testing::shared_wine_prefix().string() + "' BRAKKA_DEMO_SWITCHES='--run-seconds 60' ");
  pid_t game_pid = 0;
  // The starter has said the game runs before kivoctl says it does.
  for (pid_t p : process_tree(testing::launched_pid(log)))
    if (proc_lines(p, "cmdline").starts_with("\nZ:\\") && proc_lines(p, "cmdline").find("Brakka.exe") != std::string::npos)
      game_pid = p;
  ASSERT_NE(game_pid, 0) << testing::read_text(log);
  EXPECT_NE(proc_lines(game_pid, "status").find("\nNSpid:\t" + std::to_string(game_pid) + "\t"), std::string::npos)
      << "the game runs in a process namespace of its own";
  ASSERT_EQ(::kill(game_pid, SIGKILL), 0);
  const auto out = testing::launch_log_once(log, std::regex("exited after"));
  EXPECT_TRUE(std::regex_search(
      out, std::regex("crashed after (\\d+)s \\(no exit code\\): Game process terminated unexpectedly after \\1s\\.\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("exited after \\d+s \\(no exit code\\)\n"))) << out;
}

// GameMode and MangoHud inside the sandbox: Wine runs behind both there, and GameMode's daemon, on a bus
// of the test's own outside the sandbox, sees the game through the bus filtered down to it.
TEST_F(SandboxedGame, GameModeAndMangoHudWorkInside) {
  settings(R"({"sandboxGame": true, "useGameMode": true, "showMangoHud": true})");
  TempDir bus_folder;
  testing::PrivateBus bus(bus_folder.path().string(), false);
  ASSERT_FALSE(bus.address().empty());
  const std::string on_bus = "DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' ";
  const auto daemon = testing::run_shell(on_bus + "gamemoded > '" + (bus_folder.path() / "gamemoded.log").string() +
                                         "' 2>&1 & echo $!");
  const auto game_mode = [&] { return testing::run_shell(on_bus + "gamemoded -s 2>&1").out; };
  for (int i = 0; i < 200 && game_mode() != "gamemode is inactive\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(game_mode(), "gamemode is inactive\n");

  const auto log = home.path() / "launch.txt";
  kivoctl_in(home, "launch brakka", "", "> '" + log.string() + "' 2>&1 &",
             on_bus + "PATH=/usr/games:/usr/bin:/bin WINEPREFIX='" + testing::shared_wine_prefix().string() +
                 "' BRAKKA_DEMO_SWITCHES='--run-seconds 4' ");
  const pid_t pid = testing::launched_pid(log);
  ASSERT_NE(pid, 0) << testing::read_text(log);
  std::string seen_game_mode;
  for (int i = 0; i < 200 && (seen_game_mode = game_mode()) != "gamemode is active\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen_game_mode, "gamemode is active\n");
  std::string starter;
  for (pid_t p : process_tree(pid))
    if (proc_lines(p, "cmdline").find("kivo-game-starter") != std::string::npos) starter = proc_lines(p, "environ");
  EXPECT_TRUE(std::regex_search(starter, std::regex("\nLD_PRELOAD=libgamemodeauto\\.so\\.0:[^\n]*libMangoHud\\.so\n")))
      << starter;
  EXPECT_NE(starter.find("\nMANGOHUD=1\n"), std::string::npos) << starter;
  EXPECT_NE(starter.find("\nDBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus\n"), std::string::npos) << starter;

  const auto out = testing::launch_log_once(log, std::regex("exited after"));
  EXPECT_TRUE(std::regex_search(out, std::regex("exited after [3-6]s \\(exit code 0\\)\n"))) << out;
  testing::run_shell("kill " + daemon.out);
}

// Where the sandbox cannot start (bubblewrap missing, user namespaces turned off), the launch says so
// and starts nothing, writes nothing; the player may let it start without the sandbox.
TEST_F(SandboxedGame, SandboxThatCannotStartIsRefusedUnlessThePlayerAllowsTheStartWithoutIt) {
  settings(R"({"sandboxGame": true})");
  const std::string no_namespaces =
      "unshare --user --map-root-user sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\"' ";
  struct Case {
    std::string name;
    std::string env;
    std::string why;
  } cases[] = {
      {"bubblewrap missing", "PATH=/usr/games:/nonexistent WINE=/usr/bin/wine ",
       "bubblewrap is not installed (the Debian package bubblewrap)."},
      {"user namespaces turned off", no_namespaces,
       "bubblewrap failed: Creating new namespace failed: nesting depth or /proc/sys/user/max_*_namespaces exceeded (ENOSPC)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = kivoctl("launch brakka", c.env);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find(R"({"kind":"other","message":"The sandbox cannot start: )" + c.why + "\"}"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("--allow-unsandboxed starts the game without the sandbox"), std::string::npos);
    EXPECT_EQ(refused.out.find("starting brakka"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(game / "brk_auth.txt"));

    auto allowed = kivoctl("launch brakka --allow-unsandboxed", "BRAKKA_DEMO_SWITCHES='--run-seconds 0' " + c.env);
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_NE(allowed.out.find("signed in as: ana\n"), std::string::npos) << allowed.out;
    fs::remove(game / "brk_auth.txt");
  }
}

}  // namespace
}  // namespace kivo
