/*
 * Tests the manager that holds the connection to Discord, using a fake peer on a Unix socket in a
 * temporary folder. An apply connects and shakes hands if needed, sends the activity, waits for
 * the answer and returns the resulting status. The tests compare that status with the frames
 * recorded by the peer to fix when a connection is reused, replaced, retried or given up. They
 * also fix the order of background publications and the places where a socket is looked for.
 */
#include "discord_rpc/discord_rpc_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_discord_peer.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

using testing::FakeDiscordPeer;
using namespace std::chrono_literals;

constexpr const char* kDefaultId = "1309011990477000007";

// Each test gets its own temporary folder, which is the only place where its peer and its manager
// meet. The peer is started on request, so a test can also run with Discord absent or let it
// vanish halfway.
class DiscordRpcManagerTest : public ::testing::Test {
 protected:
  std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }

  // The id is padded with spaces to check that the manager trims it. Two seconds leave a slow
  // machine time to answer; tests that expect no answer pass 200 ms to finish sooner.
  std::shared_ptr<DiscordRpcManager> make_manager(std::chrono::milliseconds reply_timeout = 2s) {
    testing::TestEnvironment env(dir_.path());
    return std::make_shared<DiscordRpcManager>(std::string("  ") + kDefaultId + " ", 1700000000,
                                               DiscordIpcEndpoint{Folders(env.lookup()), reply_timeout});
  }

  std::unique_ptr<FakeDiscordPeer> start_peer() {
    return std::make_unique<FakeDiscordPeer>(runtime_dir() / "discord-ipc-0");
  }

  testing::TempDir dir_;
};

TEST_F(DiscordRpcManagerTest, PublishesOverTheHandshakenConnectionWithThisProcessId) {
  auto peer = start_peer();
  auto rpc = make_manager();
  auto status = rpc->apply(IdleActivity{"Home", std::nullopt});

  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.app_id, kDefaultId);  // stored trimmed
  EXPECT_EQ(status.last_error, std::nullopt);
  // A first publication takes two frames: the handshake with opcode 0, which names the application
  // id, then the activity with opcode 1.
  auto frames = peer->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].body, (Json{{"v", 1}, {"client_id", kDefaultId}}));
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(frames[1].body["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(frames[1].body["args"]["pid"], ::getpid());
  EXPECT_EQ(frames[1].body["args"]["activity"]["state"], "Viewing Home");
  ASSERT_TRUE(frames[1].body["nonce"].is_string());

  rpc->apply(IdleActivity{});  // the connection is reused, with a fresh nonce
  frames = peer->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].connection, 1);
  EXPECT_NE(frames[2].body["nonce"], frames[1].body["nonce"]);
}

// The application id is fixed by the handshake, so showing an activity under another id needs a
// new connection.
TEST_F(DiscordRpcManagerTest, AnotherApplicationIdClosesTheConnectionAndOpensOneUnderThatId) {
  auto peer = start_peer();
  auto rpc = make_manager();
  rpc->apply(IdleActivity{});
  InGameActivity game{.game_title = "Brakka", .status = "Playing", .app_id = " 4242 "};
  auto in_game = rpc->apply(game);
  EXPECT_TRUE(in_game.connected);
  EXPECT_EQ(in_game.app_id, "4242");
  auto back = rpc->apply(IdleActivity{});
  EXPECT_EQ(back.app_id, kDefaultId);

  // The idle activity has no id of its own, so going back to it is a second switch: default, 4242,
  // default again.
  EXPECT_EQ(peer->handshake_ids(), (std::vector<std::string>{kDefaultId, "4242", kDefaultId}));
  auto frames = peer->frames();
  // Before each switch the old connection's activity is cleared on that connection.
  std::vector<std::pair<int, bool>> sets;  // connection, activity is null
  for (const auto& f : frames)
    if (f.opcode == 1) sets.emplace_back(f.connection, f.body["args"]["activity"].is_null());
  // Connections 1 and 2 each get an activity and then a null one before they are left. Connection
  // 3 gets no null because it is still in use.
  EXPECT_EQ(sets, (std::vector<std::pair<int, bool>>{{1, false}, {1, true}, {2, false}, {2, true}, {3, false}}));
  // A blank app id means the default one: no switch.
  game.app_id = "   ";
  EXPECT_EQ(rpc->apply(game).app_id, kDefaultId);
  EXPECT_EQ(peer->handshake_ids().size(), 3u);
}

// Without a peer there is no socket to connect to. The failure comes back in the status instead of
// as an exception, and a later status() must still report the same text.
TEST_F(DiscordRpcManagerTest, DiscordAbsentLeavesTheUnreachableTextAndNothingConnected) {
  auto rpc = make_manager();
  auto status = rpc->apply(IdleActivity{});
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.app_id, kDefaultId);
  ASSERT_TRUE(status.last_error);
  EXPECT_TRUE(status.last_error->starts_with("Discord IPC unreachable (discord-ipc-0): ")) << *status.last_error;
  EXPECT_EQ(rpc->status().last_error, status.last_error);
}

TEST_F(DiscordRpcManagerTest, DiscordQuittingMidSessionKeepsTheFirstSendFailure) {
  auto peer = start_peer();
  auto rpc = make_manager();
  ASSERT_TRUE(rpc->apply(IdleActivity{}).connected);
  // This also removes the socket file, so the manager cannot connect again after the failed send.
  // The status must name the failed send, which says more than the failed reconnect after it.
  peer->stop();

  auto status = rpc->apply(PatchingActivity{"Brakka", "Downloading", 40});
  EXPECT_FALSE(status.connected);
  ASSERT_TRUE(status.last_error);
  EXPECT_TRUE(status.last_error->starts_with("Failed to set patching activity: ")) << *status.last_error;

  // The next publication finds Discord still gone: the unreachable text again.
  status = rpc->apply(IdleActivity{});
  EXPECT_TRUE(status.last_error->starts_with("Discord IPC unreachable (discord-ipc-0): ")) << *status.last_error;
}

TEST_F(DiscordRpcManagerTest, DiscordRestartingMidSessionIsRepairedByOneReconnect) {
  auto peer = start_peer();
  auto rpc = make_manager();
  ASSERT_TRUE(rpc->apply(IdleActivity{}).connected);
  // Only the open connection is cut and the peer keeps listening, so the send fails but a
  // reconnect works. Two handshakes in total prove that one reconnect was enough, and the repaired
  // failure leaves no error behind.
  peer->drop_connections();

  auto status = rpc->apply(InGameActivity{.game_title = "Brakka", .status = "Playing"});
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(peer->handshake_ids().size(), 2u);
  EXPECT_EQ(peer->activities().back()["name"], "Brakka");
}

// An error reply is treated like a failed send: the manager reconnects once and sends again. That
// gives two handshakes and two activities, after which it gives up, stays disconnected and reports
// the peer's own message.
TEST_F(DiscordRpcManagerTest, ARefusedActivityIsSentTwiceAndReportsThePeersMessage) {
  auto peer = start_peer();
  peer->reply_with(FakeDiscordPeer::Reply::Error, "child \"activity\" fails");
  auto rpc = make_manager();
  auto status = rpc->apply(InGameActivity{.game_title = "Brakka", .status = "Playing"});
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.last_error, "Failed to set in-game activity: child \"activity\" fails");
  EXPECT_EQ(peer->handshake_ids().size(), 2u);
  EXPECT_EQ(peer->activities().size(), 2u);
}

// A peer that misbehaves must cost at most the reply time limit, never a hang or a huge allocation.
TEST_F(DiscordRpcManagerTest, MisbehavingPeersEndInAFailureNotAHang) {
  struct Case {
    FakeDiscordPeer::Reply reply;
    std::string error_part;
  };
  // The silent peer uses up the 200 ms limit. The oversized reply only declares a huge length and
  // carries two bytes, so it must be refused by its length field. The third peer closes the
  // connection instead of answering.
  for (const auto& c : {Case{FakeDiscordPeer::Reply::Silent, "timed out"},
                        Case{FakeDiscordPeer::Reply::Oversized, "exceeds the 65536 byte limit"},
                        Case{FakeDiscordPeer::Reply::HangUp, "connection closed"}}) {
    // A new peer can bind the same path in each round because the previous one removes its socket
    // file when it goes out of scope.
    auto peer = start_peer();
    peer->reply_with(c.reply);
    auto rpc = make_manager(200ms);
    auto status = rpc->apply(IdleActivity{});
    EXPECT_FALSE(status.connected);
    ASSERT_TRUE(status.last_error);
    EXPECT_TRUE(status.last_error->starts_with("Failed to set idle activity: ")) << *status.last_error;
    EXPECT_NE(status.last_error->find(c.error_part), std::string::npos) << *status.last_error;
  }
}

// Clearing must not open a connection just to remove an activity: the peer is listening, yet
// receives not even a handshake.
TEST_F(DiscordRpcManagerTest, ClearWhileDisconnectedTouchesNothing) {
  auto peer = start_peer();
  auto rpc = make_manager();
  auto status = rpc->clear();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(DiscordRpcManagerTest, ClearRemovesTheActivityAndAFailedClearKeepsItsText) {
  auto peer = start_peer();
  auto rpc = make_manager(200ms);
  rpc->apply(IdleActivity{});
  // A successful clear leaves the connection open for the next publication.
  EXPECT_TRUE(rpc->clear().connected);
  EXPECT_TRUE(peer->activities().back().is_null());

  // With the peer gone the clear fails, and its text has a prefix of its own that tells it from a
  // failed publication.
  peer->stop();
  auto status = rpc->clear();
  EXPECT_FALSE(status.connected);
  ASSERT_TRUE(status.last_error);
  EXPECT_TRUE(status.last_error->starts_with("clear_activity failed: ")) << *status.last_error;
}

TEST_F(DiscordRpcManagerTest, ShutdownClearsClosesAndAllowsALaterPublication) {
  auto peer = start_peer();
  auto rpc = make_manager();
  rpc->apply(IdleActivity{});
  rpc->shutdown();
  rpc->shutdown();  // a second call does nothing
  EXPECT_FALSE(rpc->status().connected);
  EXPECT_TRUE(peer->activities().back().is_null());
  // One activity and one clear: the second shutdown added nothing.
  EXPECT_EQ(peer->activities().size(), 2u);

  // Shutdown is not final. The next publication opens a new connection, hence the second
  // handshake.
  EXPECT_TRUE(rpc->apply(IdleActivity{}).connected);
  EXPECT_EQ(peer->handshake_ids().size(), 2u);
}

TEST_F(DiscordRpcManagerTest, BackgroundPublicationShowsInALaterStatus) {
  auto peer = start_peer();
  auto rpc = make_manager();
  rpc->publish_in_background(IdleActivity{});
  for (int i = 0; i < 500 && peer->activities().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(peer->activities().size(), 1u);
  EXPECT_EQ(peer->activities()[0]["details"], "Browsing Launcher");
  // The peer records a frame before it answers, so the activity can be visible while the manager
  // still waits for the reply. The connected state needs its own wait.
  for (int i = 0; i < 500 && !rpc->status().connected; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(rpc->status().connected);
}

// Background publications go out one after another in the order asked for, and a shutdown asked for
// after them comes last (a launcher that exits right after starting the game).
TEST_F(DiscordRpcManagerTest, PublicationsReachDiscordInTheOrderTheyWereAskedFor) {
  auto peer = start_peer();
  auto rpc = make_manager();
  const std::vector<std::string> pages = {"Home", "Library", "News", "Settings", "Store", "Friends"};
  for (const auto& page : pages) rpc->publish_in_background(IdleActivity{page, std::nullopt});
  // No wait follows this call, so shutdown must return only after the queued publications and the
  // final clear have gone out.
  rpc->shutdown();

  const auto activities = peer->activities();
  // Six pages and the closing clear make seven activities.
  ASSERT_EQ(activities.size(), pages.size() + 1);
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(activities[i]["state"], "Viewing " + pages[i]);
  EXPECT_TRUE(activities.back().is_null());
  EXPECT_FALSE(rpc->status().connected);
}

// Ten socket numbers in three folders give 30 paths: 0 to 9 in the base folder, 10 to 19 in the
// Flatpak folder and 20 to 29 in the Snap folder. The first case shows XDG_RUNTIME_DIR winning
// over TMPDIR, the second TMP winning over TEMP, and with nothing set the base is /tmp.
TEST(DiscordSocketCandidates, FirstSetFolderThenItsFlatpakAndSnapFolders) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string base;
  };
  for (const auto& c : {Case{{{"XDG_RUNTIME_DIR", "/run/user/5"}, {"TMPDIR", "/t"}}, "/run/user/5"},
                        Case{{{"TMP", "/tmp2"}, {"TEMP", "/tmp3"}}, "/tmp2"},
                        Case{{{"TEMP", "/tmp3"}}, "/tmp3"},
                        Case{{}, "/tmp"}}) {
    // The lookup reads the case's own map instead of the process environment, so variables of the
    // machine running the test have no influence.
    Folders folders([env = c.env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::nullopt : std::optional(it->second);
    });
    auto paths = discord_socket_candidates(folders);
    ASSERT_EQ(paths.size(), 30u);
    EXPECT_EQ(paths[0], c.base + "/discord-ipc-0");
    EXPECT_EQ(paths[9], c.base + "/discord-ipc-9");
    EXPECT_EQ(paths[10], c.base + "/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(paths[29], c.base + "/snap.discord/discord-ipc-9");
  }
}

// This socket is entry 13 of the candidate list, 10 for the Flatpak folder plus 3, so the search
// must go on past the paths before it that do not exist.
TEST_F(DiscordRpcManagerTest, FindsAFlatpakDiscordOnALaterSocketNumber) {
  FakeDiscordPeer peer(runtime_dir() / "app/com.discordapp.Discord/discord-ipc-3");
  EXPECT_TRUE(make_manager()->apply(IdleActivity{}).connected);
  EXPECT_EQ(peer.handshake_ids().size(), 1u);
}

}  // namespace
}  // namespace kivo
