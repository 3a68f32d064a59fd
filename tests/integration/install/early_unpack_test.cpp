// A package fetched in chunks is unpacked into the staging folder while it arrives; the job still shows
// its phases and events as it always did, and nothing of the package counts before its digest matched.
#include <thread>

#include "integration/install/install_fixture.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using Phases = std::vector<std::string>;

// The game's files and 20 MiB more, so the engine fetches the package in three chunks.
GameFiles large_game(const std::string& version) {
  GameFiles files = game_files(version);
  files["client/data0.pak"] = incompressible_bytes(7u << 20, 1);
  files["client/data1.pak"] = incompressible_bytes(7u << 20, 2);
  files["client/data2.pak"] = incompressible_bytes(6u << 20, 3);
  return files;
}

class EarlyUnpack : public InstallServiceTest {
 protected:
  fs::path staging() const { return root() / "brakka.staging"; }
  fs::path part() const { return root() / ".downloads/brakka-1.0.zip.part"; }
};

TEST_F(EarlyUnpack, PackageInChunksIsInstalledWithItsEventsInTheirPhases) {
  start();
  const auto files = large_game("1.0");
  auto full = publish_package("early.zip", files);
  use_catalogue(game_entry("1.0", full));

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "verifying", "unpacking", "finalizing", "done"}));
  for (const auto& [path, content] : files) EXPECT_TRUE(read_text(root() / "brakka" / path) == content) << path;
  EXPECT_FALSE(fs::exists(staging()));

  // Every unpacking event follows the phase that announces it; the last one closes the unpacking.
  bool unpacking = false;
  std::optional<Json> last;
  for (const auto& event : core.events->events()) {
    if (event.name == "patch-state") unpacking = event.payload["phase"] == "unpacking";
    if (event.name != "unpack-progress") continue;
    EXPECT_TRUE(unpacking) << event.payload.dump();
    last = event.payload;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["percentage"], 100.0);
  EXPECT_EQ((*last)["files_done"], files.size());
}

TEST_F(EarlyUnpack, NothingUnpackedEarlyCountsBeforeTheDigestMatched) {
  start();
  struct Case {
    const char* name;
    bool unsafe_entry;
    bool wrong_digest;
    std::string message;
  };
  const std::string wrong(64, 'b');
  const Case cases[] = {
      {"wrong digest", false, true, "Integrity check failed: Checksum mismatch! Expected: " + wrong + ", Computed: "},
      {"unsafe entry", true, false, "Integrity check failed: archive contains an unsafe file path"},
      {"unsafe entry, wrong digest", true, true,
       "Integrity check failed: Checksum mismatch! Expected: " + wrong + ", Computed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.events->clear();
    auto files = large_game("1.0");
    if (c.unsafe_entry) files["../evil.dll"] = "evil";  // sorted first: refused before anything is written
    auto full = publish_package(fmt::format("refused-{}{}.zip", c.unsafe_entry, c.wrong_digest), files);
    auto game = game_entry("1.0", full);
    if (c.wrong_digest) game["archive_hash"] = wrong;
    use_catalogue(game);

    auto reply = download_game();
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply.error->message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(phases().back(), "failed");
    EXPECT_EQ(phases()[phases().size() - 2], c.wrong_digest ? "verifying" : "unpacking");
    EXPECT_TRUE(core.events->payloads("unpack-progress").empty());
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(root() / "brakka"));
    EXPECT_FALSE(fs::exists(root() / "evil.dll"));
  }
}

TEST_F(EarlyUnpack, CancelWhileDownloadingRemovesWhatWasUnpacked) {
  start();
  auto full = publish_package("slow.zip", large_game("1.0"));
  use_catalogue(game_entry("1.0", full));
  service().add_fault({.path_pattern = "/client/slow.zip", .bytes_per_second = 2u << 20});

  std::optional<CommandReply> reply;
  std::thread job([&] { reply = download_game(); });
  // The shorter chunk that ends the file lands first, well before the others: the archive's directory
  // is read and the staging folder made while they are still on their way. Then cancel.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(staging()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(staging()));
  EXPECT_FALSE(core.events->payloads("download-progress").empty());
  EXPECT_EQ(phases().back(), "downloading");
  core.call("patcher_cancel_job", {{"gameId", "brakka"}});
  job.join();
  ASSERT_EQ(reply->kind, CommandReply::Kind::Error);
  EXPECT_TRUE(reply->error->is(ErrorKind::Cancelled));
  EXPECT_EQ(phases().back(), "cancelled");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(fs::exists(part()));  // resumed by the next attempt
}

}  // namespace
}  // namespace kivo::testing
