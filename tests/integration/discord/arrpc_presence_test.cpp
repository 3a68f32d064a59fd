// The presence manager against arRPC, an open-source server of Discord's local IPC protocol, started by
// peer/arrpc_peer.mjs on a Unix socket in a temporary runtime folder (no TCP listener at all).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "discord_rpc/discord_rpc_manager.hpp"
#include "support/test_app.hpp"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPeerDir = fs::path(KIVO_TESTS_SOURCE_DIR) / "integration/discord/peer";

// The node process running the peer script; its standard output is read line by line.
class ArrpcPeer {
 public:
  explicit ArrpcPeer(const fs::path& runtime_dir) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text{"XDG_RUNTIME_DIR=" + runtime_dir.string(), "PATH=" + std::string(::getenv("PATH"))};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    auto script = (kPeerDir / "arrpc_peer.mjs").string();
    char node[] = "node";
    char* argv[] = {node, script.data(), nullptr};
    int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (spawned != 0) pid_ = -1;
  }

  ~ArrpcPeer() {
    ::close(in_);  // the script exits when its standard input closes
    if (pid_ > 0) {
      for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The rest of the next output line that starts with `prefix`, or nothing within 10 s.
  std::optional<std::string> next(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (auto eol = buffer_.find('\n'); eol != std::string::npos) {
        auto line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // What arRPC reports for the next publication: {activity, pid, socketId}.
  Json next_activity() {
    auto line = next("PEER-ACTIVITY ");
    return line ? Json::parse(*line, nullptr, false) : Json(nullptr);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
};

TEST(ArrpcPresence, ArrpcAcceptsAndReportsOurActivities) {
  ASSERT_TRUE(fs::exists(kPeerDir / "node_modules/arrpc/src/server.js"))
      << "arRPC is not installed: run scripts/test.sh, or npm ci in " << kPeerDir;
  testing::TempDir dir;
  fs::create_directories(dir / "run");
  ArrpcPeer peer(dir / "run");
  ASSERT_TRUE(peer.started()) << "node could not be started";
  ASSERT_EQ(peer.next("PEER-LISTENING "), (dir / "run/discord-ipc-0").string());

  testing::TestEnvironment env(dir.path());
  auto rpc = std::make_shared<DiscordRpcManager>("1309011990477000007", 1700000000,
                                                 DiscordIpcEndpoint{Folders(env.lookup()), 5s});
  InGameActivity game{"Brakka", "In Lobby", "Ranked", std::nullopt, "map_ice", std::nullopt, 1700000100};
  auto status = rpc->apply(game);
  ASSERT_TRUE(status.connected) << status.last_error.value_or("");
  EXPECT_EQ(status.last_error, std::nullopt);

  auto reported = peer.next_activity();
  EXPECT_EQ(reported["pid"], ::getpid());
  const auto& activity = reported["activity"];
  EXPECT_EQ(activity["application_id"], "1309011990477000007");
  EXPECT_EQ(activity["name"], "Brakka");
  EXPECT_EQ(activity["details"], "Ranked");
  EXPECT_EQ(activity["state"], "In Lobby");
  EXPECT_EQ(activity["type"], 0);
  EXPECT_EQ(activity["timestamps"]["start"], 1700000100000ULL);  // arRPC turns our seconds into milliseconds
  EXPECT_EQ(activity["assets"],
            (Json{{"large_image", "map_ice"}, {"large_text", "Brakka"}, {"small_image", "kivo_games_logo"},
                  {"small_text", "In Lobby"}}));

  EXPECT_TRUE(rpc->clear().connected);
  EXPECT_TRUE(peer.next_activity()["activity"].is_null());

  // Another application id: the old connection is closed and a new one speaks for the new id.
  game.app_id = "4242";
  EXPECT_EQ(rpc->apply(game).app_id, "4242");
  Json next;
  do next = peer.next_activity();
  while (next.is_object() && next["activity"].is_null());
  EXPECT_EQ(next["activity"]["application_id"], "4242");

  rpc->shutdown();
  EXPECT_TRUE(peer.next_activity()["activity"].is_null());
  EXPECT_FALSE(rpc->status().connected);
}

}  // namespace
}  // namespace kivo
