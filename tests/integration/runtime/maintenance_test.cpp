/*
 * Sends the renderer, cache and diagnosis commands to a core started by TestApp and checks their
 * replies and the files they change. The fixture starts the core and puts a placeholder game in
 * place; each test then sets up the DLLs, logs, settings or running state it needs before it sends
 * a command.
 */
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "process/process_supervisor.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    t.start();
    write_text(game / "Brakka.exe", "game");
  }
  testing::TestApp t;
  fs::path game = t.dir / "data/com.kivo.client/games/brakka";
  fs::path system32 = t.dir / "wine/drive_c/windows/system32";
};

TEST_F(Maintenance, RunningGameBlocksRendererAndCacheChanges) {
  // Pid 77 belongs to no game started here: the supervisor's entry alone makes the game count as
  // running.
  ASSERT_TRUE(t.app->supervisor->register_game("brakka", 77));
  EXPECT_EQ(t.call("set_game_renderer", {{"gameId", "brakka"}, {"renderer", "dxvk"}}).value.dump(),
            R"({"kind":"conflict","message":"Please close the game before switching the graphics renderer."})");
  EXPECT_EQ(t.call("clear_game_cache", {{"gameId", "brakka"}}).value.dump(),
            R"({"kind":"conflict","message":"Please close the game before clearing the shader & game cache."})");
  // The refusal has to come before the new mode is recorded.
  EXPECT_FALSE(fs::exists(game / "launcher_config.json"));
}

TEST_F(Maintenance, RendererSwitchRecordsAndAppliesTheMode) {
  // The sizes tell the two files apart: after the switch the DLL in use has the 900,000 bytes of
  // the .dxvk_bak copy, not the 1000 it started with.
  write_text(game / "client/x64/d3d9.dll", std::string(1000, 'n'));
  write_text(game / "client/x64/d3d9.dll.dxvk_bak", std::string(900'000, 'd'));
  // Vulkan with blanks around it is accepted as another name for dxvk, and the reply and the
  // config file both carry dxvk.
  auto reply = t.call("set_game_renderer", {{"gameId", "brakka"}, {"renderer", " Vulkan "}});
  EXPECT_EQ(reply.value, "dxvk");
  EXPECT_EQ(fs::file_size(game / "client/x64/d3d9.dll"), 900'000u);
  EXPECT_EQ(Json::parse(read_text(game / "launcher_config.json"))["renderer"], "dxvk");

  auto diagnosis = t.call("diagnose_game_environment", {{"gameId", "brakka"}});
  EXPECT_EQ(diagnosis.value["rendererMode"], "dxvk");
}

TEST_F(Maintenance, DiagnosisReportsEnvironmentAndMatchesWhatClearingFrees) {
  write_text(system32 / "vulkan-1.dll", "v");
  write_text(system32 / "d3dx9_43.dll", "d");  // Wine's lower-case name
  write_text(game / "runtime/vcruntime140.dll", "c");
  // These two files are the whole cache: 100 + 50 bytes give the cacheSizeBytes of 150 and the
  // cacheFilesCount of 2, and clearing must free the same amount.
  write_text(game / "logs/a.log", std::string(100, 'x'));
  write_text(game / "client/Documents/cache/b.tmp", std::string(50, 'x'));

  auto diagnosis = t.call("diagnose_game_environment", {{"gameId", "brakka"}});
  ASSERT_EQ(diagnosis.kind, CommandReply::Kind::Value) << diagnosis.value.dump();
  EXPECT_EQ(diagnosis.value.dump(), Json({{"installDir", game.string()},
                                          {"rendererMode", "auto"},
                                          {"vulkanSupported", true},
                                          {"d3d9CompilerPresent", true},
                                          {"vcRuntimePresent", true},
                                          {"cacheFilesCount", 2},
                                          {"cacheSizeBytes", 150},
                                          {"recentCrashLog", "No recent crash log entries recorded."}})
                                        .dump());
  auto cleared = t.call("clear_game_cache", {{"gameId", "brakka"}});
  EXPECT_EQ(cleared.value["freedBytes"], diagnosis.value["cacheSizeBytes"]);

  // Takes away the DLLs found in Wine's system folder; vcRuntimePresent stays true because its DLL
  // lies in the game's own runtime folder.
  fs::remove_all(system32);
  auto bare = t.call("diagnose_game_environment", {{"gameId", "brakka"}}).value;
  EXPECT_FALSE(bare["vulkanSupported"]);
  EXPECT_FALSE(bare["d3d9CompilerPresent"]);
  EXPECT_TRUE(bare["vcRuntimePresent"]);
}

TEST_F(Maintenance, UnusableGamesRootFailsTheCommands) {
  write_text(t.dir / "not-a-folder", "");
  // No folder can be made below a plain file, so both commands must report an io error rather than
  // an empty result.
  t.app->settings->set({(t.dir / "not-a-folder/games").string(), LaunchBehavior::KeepOpen});
  for (auto command : {"diagnose_game_environment", "clear_game_cache"})
    EXPECT_EQ(t.call(command, {{"gameId", "brakka"}}).value["kind"], "io") << command;
}

}  // namespace
}  // namespace kivo
