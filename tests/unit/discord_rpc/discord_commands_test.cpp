/*
 * Drives the Discord commands through a started core and checks both the reply and what arrives at
 * a fake Discord peer. Where a test needs Discord, it creates the peer before it starts the core,
 * so the socket already exists when the first connection is tried. The peer's recorded frames then
 * prove what was really sent, or that nothing was.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "fake_discord_peer.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

using testing::FakeDiscordPeer;
using namespace std::chrono_literals;

constexpr const char* kDefaultId = "1309011990477000007";

// A core whose Discord sockets live in the test's runtime folder; full reply time limit so that a busy
// machine cannot turn a slow answer into a failure.
void start(testing::TestApp& t, bool publish_idle = false) {
  // The spaces around the id check that it is trimmed on the way in: the status must later show
  // kDefaultId without them.
  t.env.set("KIVO_DISCORD_APP_ID", std::string(" ") + kDefaultId + " ");
  t.start([&](CoreOptions& options) {
    options.tuning.delay_scale = 1.0;
    // Off unless a test asks for it, because a start-up publication would mix with the activities
    // and frames that the command tests look at.
    options.publish_idle_presence = publish_idle;
  });
}

// Polls every 10 ms for at most 500 rounds, about five seconds, and returns silently when the time
// is up. The caller must therefore assert the condition afterwards.
template <class Predicate>
void wait_until(Predicate done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(DiscordCommands, StartUpPublishesTheIdleActivityStampedWithTheStartTime) {
  testing::TestApp t;
  FakeDiscordPeer peer(t.dir / "run/discord-ipc-0");
  // Taken before the core starts, so the published start time must lie between this value and the
  // present one. Both ends are inclusive because the times are whole seconds.
  auto before = unix_now();
  start(t, true);
  wait_until([&] { return !peer.activities().empty(); });
  ASSERT_EQ(peer.activities().size(), 1u);
  auto idle = peer.activities()[0];
  EXPECT_EQ(idle["details"], "Browsing Launcher");
  EXPECT_EQ(idle["state"], "In Library");
  EXPECT_EQ(idle["assets"]["large_image"], "13191-photoroom");
  EXPECT_GE(idle["timestamps"]["start"].get<uint64_t>(), before);
  EXPECT_LE(idle["timestamps"]["start"].get<uint64_t>(), unix_now());
}

TEST(DiscordCommands, WithoutDiscordTheStatusAfterStartUpReportsTheUnreachableText) {
  testing::TestApp t;
  start(t, true);
  // No peer listens here. The error may appear only some time after start() returns, so the test
  // polls the status until the text is there.
  wait_until([&] { return !t.call("discord_get_status").value["last_error"].is_null(); });
  auto status = t.call("discord_get_status").value;
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["app_id"], kDefaultId);
  EXPECT_TRUE(status["last_error"].get<std::string>().starts_with("Discord IPC unreachable (discord-ipc-0): "));
}

TEST(DiscordCommands, EachCommandAppliesItsActivityAndRepliesWithTheStatus) {
  testing::TestApp t;
  FakeDiscordPeer peer(t.dir / "run/discord-ipc-0");
  start(t);

  // The command takes camelCase arguments and accepts null for an optional one.
  auto reply = t.call("discord_set_idle", {{"gameTitle", "Home"}, {"largeImageKey", nullptr}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  // The doubled braces are fmt escapes for single ones in the expected JSON.
  EXPECT_EQ(reply.value.dump(), fmt::format(R"({{"connected":true,"app_id":"{}","last_error":null}})", kDefaultId));
  EXPECT_EQ(peer.activities().back()["state"], "Viewing Home");

  auto before = unix_now();
  // A null status falls back to "Playing", which appears both as the state and as the small
  // image's text.
  t.call("discord_set_in_game", {{"gameTitle", "Brakka"}, {"status", nullptr}});
  auto in_game = peer.activities().back();
  EXPECT_EQ(in_game["state"], "Playing");
  EXPECT_EQ(in_game["details"], "In Match");
  EXPECT_EQ(in_game["assets"]["small_text"], "Playing");
  EXPECT_GE(in_game["timestamps"]["start"].get<uint64_t>(), before);

  // Unlike the command arguments above, the members inside the activity are snake_case.
  Json patching = {{"mode", "patching"}, {"game_title", "Brakka"}, {"phase", "Downloading"}, {"percentage", 40}};
  reply = t.call("discord_update_presence", {{"activity", patching}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.text << reply.value.dump();
  EXPECT_EQ(reply.value["last_error"], nullptr) << reply.value.dump();
  EXPECT_EQ(peer.activities().back()["state"], "Downloading (40%)");

  // Clearing sends a null activity but keeps the connection open.
  reply = t.call("discord_clear_presence");
  EXPECT_EQ(reply.value["connected"], true);
  EXPECT_TRUE(peer.activities().back().is_null());
}

TEST(DiscordCommands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  testing::TestApp t;
  FakeDiscordPeer peer(t.dir / "run/discord-ipc-0");
  start(t);
  EXPECT_EQ(t.call("discord_set_in_game", Json::object()).kind, CommandReply::Kind::Rejected);
  // A missing status is refused in this form, although discord_set_in_game accepts a null one. The
  // last activity has a number where the phase text belongs.
  for (const Json& activity : {Json{{"mode", "sleeping"}}, Json{{"mode", "in_game"}, {"game_title", "Brakka"}},
                               Json{{"mode", "patching"}, {"game_title", "Brakka"}, {"phase", 7}}}) {
    auto reply = t.call("discord_update_presence", {{"activity", activity}});
    EXPECT_EQ(reply.kind, CommandReply::Kind::Rejected) << activity.dump();
    EXPECT_NE(reply.text.find("`activity` for command `discord_update_presence`"), std::string::npos) << reply.text;
  }
  // Handshakes are recorded as frames too, so an empty list shows that the peer did not even
  // receive one.
  EXPECT_TRUE(peer.frames().empty());
}

}  // namespace
}  // namespace kivo
