// A move killed at every step, across two real file systems (the disk and a tmpfs) and on one: the game
// is always whole and found in the old folder or the new one, and the next move finishes or undoes the
// killed one and leaves nothing of it behind.
#include <fmt/format.h>

#include <map>

#include "integration/kill/kill_fixture.hpp"
#include "patcher/install/install_location.hpp"
#include "support/tmpfs_mount.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using GameFiles = std::map<std::string, std::string>;

// Built once and shared by the install step and the comparisons, so a moved folder is checked by
// whole-map equality: a missing, extra or altered file each fails it.
const GameFiles& game_files() {
  static const GameFiles files = [] {
    GameFiles out{{"Brakka.exe", "#!/bin/sh\necho brakka\n"},
                  {"client/x64/brk64.exe", "brk64"},
                  {"client/x64/version.dll", "version.dll"},
                  {"core/client/battle_hook.py.sealed", "hook"}};
    // Each file differs in both length and letter: part0 is 300000 times 'a', part5 is 300005
    // times 'f'. A truncated file or two swapped ones therefore cannot compare equal.
    for (int i = 0; i < 6; ++i) out[fmt::format("data/part{}.pak", i)] = std::string(300000 + i, static_cast<char>('a' + i));
    return out;
  }();
  return files;
}

GameFiles files_in(const fs::path& folder) { return files_of(folder, false); }

class MoveKilled : public KillFixture {
 protected:
  // Hides the base's static function of the same name, so it has to call that one first: the
  // service must be running before it can take a catalogue.
  static void SetUpTestSuite() {
    KillFixture::SetUpTestSuite();
    // The game is put in place by install(), not downloaded, so the package URL and digest here
    // only fill out the entry.
    const Json game{{"id", "brakka"},          {"name", "Brakka"},
                    {"version", "1.0"},         {"exe_path", "Brakka.exe"},
                    {"download_url", "http://127.0.0.1:9/none.zip"}, {"archive_hash", std::string(64, 'a')}};
    ASSERT_TRUE(service().set_catalogue({{"schema_version", 1}, {"games", Json::array({game})}}));
  }
  // Writes the files and then the record straight to disk, so no kill point is passed before the
  // move under test.
  void install() {
    for (const auto& [path, content] : game_files()) write_text(games_root() / "brakka" / path, content);
    ASSERT_TRUE(write_install_record(games_root() / "brakka", {"brakka", "1.0", "Brakka.exe", 1}));
  }
  Json call(const std::string& command, const Json& args) {
    auto run = kivoctl(fmt::format("call {} '{}'", command, args.dump()));
    // With exceptions off, output that is not JSON becomes a discarded value, which the is_array()
    // check in expect_whole reports along with the step.
    return Json::parse(run.out, nullptr, false);
  }
  // Found, whole and at its version, wherever it is; the folder it is found in.
  fs::path expect_whole(const std::string& step) {
    const auto games = call("patcher_get_games", Json::object());
    EXPECT_TRUE(games.is_array() && games[0]["is_installed"] == true) << step << ": " << games.dump();
    EXPECT_EQ(games[0]["installed_version"], "1.0") << step;
    // The folder comes from the program's own answer, so the files are compared where it believes
    // the game is, not where the test expects it.
    const fs::path folder = call("diagnose_game_environment", {{"gameId", "brakka"}})["installDir"].get<std::string>();
    EXPECT_EQ(files_in(folder), game_files()) << step << " in " << folder;
    return folder;
  }
  // Looks at the siblings of both the old and the new game folder, since leftovers could lie on
  // either side of the move.
  void expect_nothing_left(const fs::path& target, const std::string& step) {
    EXPECT_EQ(files_in(target), game_files()) << step;
    EXPECT_FALSE(fs::exists(games_root() / "brakka")) << step;
    EXPECT_FALSE(fs::exists(home.path() / "data/com.kivo.client/move_brakka.json")) << step;
    for (const auto& side : {target.parent_path(), games_root()})
      for (const auto& entry : fs::directory_iterator(side))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-move") ||
                     entry.path().filename().string().ends_with(".kivo-moved"))
            << step << ": " << entry.path();
  }
};

TEST_F(MoveKilled, EveryStepLeavesTheGameWholeInOneFolderAndTheNextMoveEndsIt) {
  struct Case {
    // A number after the colon picks the hit: "move.copy:5" dies at the fifth pass through that
    // point, "move.copy" names none.
    const char* kill_at;
    bool other_drive;
  } cases[] = {
      {"file.replace/move_brakka.json", true}, {"move.copy", true},          {"move.copy:5", true},
      {"move.flushed", true},                  {"move.checked", true},       {"file.replace/game_folders.json", true},
      {"file.replace/move_brakka.json:2", true}, {"move.placed", true},     {"file.replace/move_brakka.json:3", true},
      {"move.switched", true},                 {"move.remove", true},
      {"file.replace/move_brakka.json", false}, {"move.rename", false},     {"move.placed", false},
      {"file.replace/game_folders.json", false}, {"move.remove", false},
  };
  for (const auto& c : cases) {
    const auto step = fmt::format("{} {}", c.kill_at, c.other_drive ? "across" : "on one");
    // One fixture object serves all cases, so the home would otherwise still hold the game moved
    // by the case before.
    for (const auto& entry : fs::directory_iterator(home.path())) fs::remove_all(entry.path());  // afresh each case
    install();
    TmpfsMount drive("32m");
    // Skipping returns from the whole test, not just from this case.
    if (c.other_drive && !drive.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    const fs::path target = (c.other_drive ? drive.path() : home.path() / "library") / "Brakka";
    const auto args = fmt::format("move brakka '{}'", target.string());

    ASSERT_TRUE(was_killed(kivoctl(args, c.kill_at))) << step;
    const auto found = expect_whole(step);
    // Either folder is right, depending on whether the kill came before or after the switch.
    EXPECT_TRUE(found == games_root() / "brakka" || found == target) << step << ": " << found;

    // The same command must succeed from both states, even when the game is already found at the
    // target.
    auto again = kivoctl(args);
    ASSERT_EQ(again.status, 0) << step << ": " << again.out;
    expect_nothing_left(target, step);
    EXPECT_EQ(expect_whole(step + ", then moved again"), target);
  }
}

}  // namespace
}  // namespace kivo::testing
