/*
 * Exercises three steps around starting a game: choosing the executable in a game folder, writing
 * the launch script and picking the title to show. The file tests build a small tree in a
 * temporary folder, call the function and compare both its result and what is then on disk.
 * Candidate names and script content come from brakka_layout, so a change to that helper shifts
 * the expected values here.
 */
#include "process/launch_program.hpp"

#include <gtest/gtest.h>

#include "process/launch.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

TEST(ChooseExecutable, CandidatesInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::optional<std::string> recorded;
    std::string chosen;
  } cases[] = {
      {"usual name beats the catalogue's", {"Brakka.exe", "Game.exe"}, std::nullopt, "Brakka.exe"},
      {"catalogue's executable", {"Game.exe", "client/brk.exe"}, std::nullopt, "Game.exe"},
      {"recorded executable", {"old/Run.exe", "client/brk.exe"}, "old\\Run.exe", "old/Run.exe"},
      {"recorded path leaving the folder is ignored", {"client/brk.exe"}, "../client/brk.exe", "client/brk.exe"},
      {"interpreter and launcher script", {"runtime/pythonw.exe", "brk_launcher.py", "client/brk.exe"}, std::nullopt,
       "bin/game.cmd"},
      {"interpreter alone is not enough", {"runtime/pythonw.exe", "client/brk.exe"}, std::nullopt, "client/brk.exe"},
      {"nothing at all", {}, std::nullopt, "bin/game.cmd"},
  };
  for (const auto& c : cases) {
    testing::TempDir game;
    for (const auto& file : c.files) write_text(game / file, "x");
    EXPECT_EQ(choose_executable(game.path(), testing::brakka_layout("Game.exe"), c.recorded), fs::path(c.chosen)) << c.name;
    // No case plants bin/game.cmd, so finding it afterwards means choose_executable wrote it, and
    // it must do so only when the script is the answer.
    EXPECT_EQ(fs::exists(game / "bin/game.cmd"), c.chosen == "bin/game.cmd") << c.name;
  }
}

TEST(LaunchScript, WrittenWithCrLfAndKeptWhenLongEnough) {
  testing::TempDir game;
  const auto launch_script = *testing::brakka_layout().launch_script;
  write_launch_script(game.path(), launch_script);
  const auto script = read_text(game / "bin/game.cmd");
  EXPECT_TRUE(script.starts_with("@echo off\r\ncd /d \"%~dp0..\"\r\n"));
  EXPECT_TRUE(script.ends_with(")\r\nexit /b 1\r\n"));
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\r'), 11);
  EXPECT_NE(script.find("    start \"\" \"runtime\\pythonw.exe\" \"brk_launcher.py\" --prod %*\r\n"), std::string::npos);

  // Same length, other content: the existing file stays, so the keep rule goes by size and not by
  // text. The five bytes of "short" further down fall under the limit and are replaced by the
  // generated script.
  const std::string custom(script.size(), '#');
  write_text(game / "bin/game.cmd", custom);
  write_launch_script(game.path(), launch_script);
  EXPECT_EQ(read_text(game / "bin/game.cmd"), custom);
  write_text(game / "bin/game.cmd", "short");
  write_launch_script(game.path(), launch_script);
  EXPECT_EQ(read_text(game / "bin/game.cmd"), script);
}

// The retired title is recognised by id when no name is given, and by name in capitals under an
// unrelated id. Other names pass through unchanged, and the id stands in when there is no name.
TEST(DisplayName, RetiredTitleShowsAsBrakka) {
  EXPECT_EQ(display_name_for("talon-ops", std::nullopt), "Brakka");
  EXPECT_EQ(display_name_for("x", std::string("TALON OPS")), "Brakka");
  EXPECT_EQ(display_name_for("brakka", std::string("Brakka Beta")), "Brakka Beta");
  EXPECT_EQ(display_name_for("other", std::nullopt), "other");
}

}  // namespace
}  // namespace kivo
