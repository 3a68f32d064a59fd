/*
 * Checks what the game list reports for a game: its installed version, whether it needs an update
 * and whether a job is running. The first test hands ready-made locations to local_game_state and
 * needs no disk. The fixture tests call list_games on a started app with real files under root, so
 * the folder search, the core file check, the install record and the job registry all play a part
 * in the result.
 */
#include <gtest/gtest.h>

#include "patcher/manifest/catalogue.hpp"
#include "patcher/manifest/game_list.hpp"
#include "patcher/patcher_state.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

TEST(GameListState, FollowsTheDecisionTable) {
  // A record supplies the installed version as it is spelled, and an update is due when it is
  // older than 1.4.7 or the copy is incomplete. A found copy without a record is shown as 1.4.7. A
  // game that was not found needs no update, even with a 1.0 record.
  struct Case {
    bool found;
    const char* record;  // nullptr: no record
    bool complete;
    std::optional<std::string> installed;
    bool needs_update;
  };
  // Catalogue version 1.4.7.
  const Case cases[] = {
      {true, "1.4.6", true, "1.4.6", true},    {true, "v1.4.7", true, "v1.4.7", false},
      {true, "1.4.7", false, "1.4.7", true},   {true, nullptr, true, "1.4.7", false},
      {true, nullptr, false, "1.4.7", true},   {false, "1.0", false, "1.0", false},
      {false, nullptr, false, std::nullopt, false},
  };
  GameManifest game;
  game.version = "1.4.7";
  for (const auto& c : cases) {
    InstallLocation location{"/games/brakka", std::nullopt, c.found};
    if (c.record) location.record = InstallRecord{"brakka", c.record, "Brakka.exe", 1};
    auto state = local_game_state(game, location, c.complete);
    SCOPED_TRACE(::testing::Message() << c.found << " " << (c.record ? c.record : "-") << " " << c.complete);
    EXPECT_EQ(state.installed_version, c.installed);
    EXPECT_EQ(state.needs_update, c.needs_update);
    EXPECT_EQ(state.is_installed, c.found);
  }
}

struct GameList : ::testing::Test {
  testing::TestApp t;
  fs::path root;
  void SetUp() override {
    t.start();
    root = t.dir / "games";
  }
  void make_complete_copy(const fs::path& folder) {
    for (auto file : {"Brakka.exe", "client/x64/brk64.exe", "client/x64/version.dll", "core/client/battle_hook.py.sealed"})
      write_text(folder / file, "x");
  }
};

TEST_F(GameList, AdoptsACompleteUnrecordedCopyOnlyWhenNoPatchApplies) {
  auto catalogue = compiled_in_catalogue(t.app->deploy);
  // With no patch on offer, a complete copy without a record is taken to be the catalogue's
  // version, and listing it writes that record to disk.
  catalogue.games[0].patch_url.reset();
  make_complete_copy(root / "brakka");
  auto entries = list_games(*t.app, catalogue, root);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["installed_version"], "1.4.6");
  EXPECT_EQ(entries[0]["is_installed"], true);
  EXPECT_EQ(entries[0]["needs_update"], false);
  EXPECT_EQ(entries[0]["is_busy"], false);
  auto record = read_install_record(root / "brakka");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.4.6");
  EXPECT_GT(record->installed_at, 0u);

  // The first listing left a record here. If it stayed, the second listing would read it and the
  // check for a missing record could not hold.
  fs::remove(root / "brakka" / ".kivo-install.json");
  catalogue.games[0].patch_url = "https://h/p.zip";
  entries = list_games(*t.app, catalogue, root);
  EXPECT_EQ(entries[0]["installed_version"], "1.4.6");
  // The entry looks the same as before; the difference lies in the record, which is not written.
  EXPECT_EQ(entries[0]["needs_update"], false);
  EXPECT_FALSE(read_install_record(root / "brakka")) << "a patchable copy's version is unknown";
}

TEST_F(GameList, ReportsMissingCoreFilesBusyJobsAndEntryKeyOrder) {
  auto catalogue = compiled_in_catalogue(t.app->deploy);
  make_complete_copy(root / "brakka");
  fs::remove(root / "brakka" / "core" / "client" / "battle_hook.py.sealed");
  // The recorded version equals the catalogue's, so needs_update below can come just from the file
  // removed above.
  ASSERT_TRUE(write_install_record(root / "brakka", {"brakka", "1.4.6", "Brakka.exe", 1}));
  // The guard has to live until the list is made, because the game is busy only while its id is
  // taken.
  auto guard = t.app->patcher->jobs().register_job("brakka");
  auto entries = list_games(*t.app, catalogue, root);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so the JSON object must keep the order of insertion; a
  // sorting one would start with installed_version.
  for (auto it = entries[0].begin(); it != entries[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "installed_version", "is_installed", "needs_update", "is_busy"}));
  EXPECT_EQ(entries[0]["manifest"], game_to_json(catalogue.games[0]));
  EXPECT_EQ(entries[0]["installed_version"], "1.4.6");
  EXPECT_EQ(entries[0]["needs_update"], true);
  EXPECT_EQ(entries[0]["is_busy"], true);
}

}  // namespace
}  // namespace kivo
