// What the page's channels (the window's bridge and serve-page, which share one message reader) refuse
// before any command runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/bridge_message.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Json invoke(const std::string& command, Json args) { return Json{{"type", "invoke"}, {"command", command}, {"args", std::move(args)}}; }

// Sends the message through its text form, as the reader takes text, and gives the refusal or an
// empty string when the message is accepted.
std::string refusal_of(const Json& message) {
  auto parsed = parse_bridge_message(message.dump());
  return parsed ? std::string() : parsed.error();
}

TEST(PageChannel, RefusesOverridesAndGameIdsThatNameAnotherFolder) {
  struct Case {
    Json message;
    const char* names;  // the argument the refusal names; empty: accepted
  };
  // A null override counts as absent, while an empty string is still an override and is refused.
  // Game ids with capitals, slashes, backslashes or no characters are refused; lower-case letters,
  // digits, hyphens and underscores pass, as in "talon-ops_2". Saving a support file is refused as
  // an invoked command even without a path, and accepted as a message type of its own.
  const Case cases[] = {
      {invoke("launch_game", {{"gameId", "brakka"}}), ""},
      {invoke("launch_game", {{"gameId", "brakka"}, {"installPath", nullptr}, {"sessionToken", nullptr}}), ""},
      {invoke("launch_game", {{"gameId", "brakka"}, {"installPath", "/tmp/elsewhere"}}), "installPath"},
      {invoke("launch_game", {{"gameId", "brakka"}, {"installPath", ""}}), "installPath"},
      {invoke("launch_game", {{"gameId", "brakka"}, {"sessionToken", "stolen"}}), "sessionToken"},
      {invoke("launch_game", {{"gameId", "brakka"}, {"serverAddress", "203.0.113.9:7777"}}), "serverAddress"},
      {invoke("launch_game", {{"gameId", "../../../../tmp/elsewhere"}}), "gameId"},
      {invoke("clear_game_cache", {{"gameId", "../brakka"}}), "gameId"},
      {invoke("set_game_renderer", {{"gameId", "/tmp/x"}, {"renderer", "dxvk"}}), "gameId"},
      {invoke("verify_game_files", {{"gameId", "Brakka"}, {"forceRepair", true}}), "gameId"},
      {invoke("download_game", {{"gameId", "brakka\\..\\x"}}), "gameId"},
      {invoke("diagnose_game_environment", {{"gameId", ""}}), "gameId"},
      {invoke("diagnose_game_environment", {{"gameId", "talon-ops_2"}}), ""},
      // The page names no file to write: "save_support_file" asks the shell, which asks the player.
      {invoke("save_support_file", {{"gameId", "brakka"}, {"path", "/home/ana/.bashrc"}}), "path"},
      {invoke("save_support_file", {{"gameId", "brakka"}}), "path"},
      {Json{{"type", "save_support_file"}, {"gameId", "brakka"}}, ""},
      {Json{{"type", "save_support_file"}, {"gameId", "../brakka"}}, "gameId"},
      // A wrong type is the dispatcher's to refuse, with its own words.
      {invoke("launch_game", {{"gameId", 5}}), ""},
  };
  for (const auto& c : cases) {
    auto refusal = refusal_of(c.message);
    if (*c.names == '\0') {
      EXPECT_EQ(refusal, "") << c.message.dump();
    } else {
      // The backticks tie the match to a quoted argument name, so the word "path" in running text
      // would not satisfy it.
      EXPECT_NE(refusal.find(fmt::format("`{}`", c.names)), std::string::npos) << c.message.dump() << ": " << refusal;
    }
  }
}

TEST(PageChannel, RefusesAnInstallFolderOfAnotherUser) {
  TempDir dir;
  auto theirs = dir / "theirs";
  auto own = dir / "own";
  fs::create_directories(theirs);
  fs::create_directories(own);
  // Giving a folder to another user needs root rights, so under an ordinary account the test stops
  // here.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto update = [](const fs::path& folder) {
    // The blanks around the folder have to be trimmed before its owner is looked up; untrimmed,
    // the text would be a relative path that does not lead to the folder.
    return invoke("settings_update", {{"settings", {{"installDir", "  " + folder.string() + " "}, {"launchBehavior", "keep_open"}}}});
  };
  EXPECT_NE(refusal_of(update(theirs)).find("belongs to another user"), std::string::npos);
  // Neither "games" nor "deeper" exists, so the nearest existing parent decides. The same rule
  // accepts "own/not/yet/made" below.
  EXPECT_NE(refusal_of(update(theirs / "games/deeper")).find("belongs to another user"), std::string::npos);
  EXPECT_EQ(refusal_of(update(own)), "");
  EXPECT_EQ(refusal_of(update(own / "not/yet/made")), "");
  EXPECT_EQ(refusal_of(invoke("settings_update", {{"settings", {{"installDir", nullptr}}}})), "");
}

TEST(PageChannel, RefusesDeepNestingAndLinksWithBlanksOrControlCharacters) {
  std::string deep = R"({"type":"invoke","command":"settings_get","args":{"x":)";
  // The brackets are never closed, so this text is not valid JSON either. The expected message
  // shows that the depth is reported rather than the syntax error.
  for (int i = 0; i < 100000; ++i) deep += "[";
  EXPECT_EQ(parse_bridge_message(deep).error(), "bridge message is nested too deeply");
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_bridge_message(invoke("discord_set_idle", {{"gameTitle", std::string(1000, '[')}}).dump()));

  // The last four are blanks or controls outside ASCII, which take several bytes in UTF-8: U+00A0
  // is C2 A0. A check of single bytes against the ASCII blanks would let them through.
  for (const char* url : {"https://kivo.games/a b", "https://kivo.games/\tx", "https://kivo.games/\nx", "https://kivo.games/\x7f",
                          "https://kivo.games/\u00a0", "https://kivo.games/\u2028", "https://kivo.games/\u0085", "https://kivo.games/\u3000"}) {
    auto parsed = parse_bridge_message(Json{{"type", "open_url"}, {"url", url}}.dump());
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error(), "a link with blanks or control characters is not opened");
  }
  // A letter outside ASCII and an escaped blank are both fine, as "%20" is three visible
  // characters.
  EXPECT_TRUE(parse_bridge_message(Json{{"type", "open_url"}, {"url", "https://kivo.games/caf\u00e9?q=%20"}}.dump()));
}

}  // namespace
}  // namespace kivo
