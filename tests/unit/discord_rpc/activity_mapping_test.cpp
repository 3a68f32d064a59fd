/*
 * Turns presence activities into the JSON shown by Discord, and request JSON into presence
 * activities, with no socket involved. The mapping takes the activity and two times and picks
 * texts, images and a start time, with fallbacks for blank fields. The reader refuses malformed
 * requests with a Validation error. Two smaller tests cover which application id an activity asks
 * for and how the connection status is written.
 */
#include "discord_rpc/activity_mapping.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// The two times differ by 500 seconds so that a result shows which one was used: idle activities
// carry kStart, while patching, and in-game without a start time of its own, carry kNow.
constexpr uint64_t kStart = 1700000000;
constexpr uint64_t kNow = 1700000500;

// Members are inserted in the order the mapping must write them, because the test compares the
// dumped text as well as the value. The type is 0 for idle, patching and in-game alike.
Json expected(std::string name, std::string details, std::string state, uint64_t start, std::string large,
              std::string large_text, std::string small, std::string small_text) {
  Json out = Json::object();
  out["name"] = name;
  out["details"] = details;
  out["state"] = state;
  out["timestamps"] = {{"start", start}};
  out["assets"] = {{"large_image", large}, {"large_text", large_text}, {"small_image", small}, {"small_text", small_text}};
  out["type"] = 0;
  return out;
}

TEST(DiscordActivityMapping, EachVariantMapsToItsTextsTimesAndImages) {
  struct Case {
    const char* what;
    PresenceActivity activity;
    Json want;
  };
  // The blank cases tell trimming from falling back. Details of "  Ranked 2v2 " lose their outer
  // spaces and blank details become "In Match", but a status that is not blank keeps its spaces,
  // as " Queue " does. An empty image key counts as a missing one. A percentage is appended to the
  // phase, so 40 gives "Downloading (40%)", and without one the phase stands alone.
  const Case cases[] = {
      {"idle with a title", IdleActivity{"Home", std::nullopt},
       expected("Kivo Client", "Browsing Launcher", "Viewing Home", kStart, "13191-photoroom", "Kivo Client",
                "kivo_games_logo", "Online")},
      {"idle with a blank title and an empty image", IdleActivity{" \t", ""},
       expected("Kivo Client", "Browsing Launcher", "In Library", kStart, "13191-photoroom", "Kivo Client",
                "kivo_games_logo", "Online")},
      {"idle with an image", IdleActivity{std::nullopt, "brakka_art"},
       expected("Kivo Client", "Browsing Launcher", "In Library", kStart, "brakka_art", "Kivo Client",
                "kivo_games_logo", "Online")},
      {"patching with a percentage", PatchingActivity{"Brakka", "Downloading", 40},
       expected("Kivo Client", "Updating Brakka", "Downloading (40%)", kNow, "13191-photoroom", "Brakka",
                "kivo_games_logo", "Patching")},
      {"patching without a percentage", PatchingActivity{"Brakka", "Verifying", std::nullopt},
       expected("Kivo Client", "Updating Brakka", "Verifying", kNow, "13191-photoroom", "Brakka",
                "kivo_games_logo", "Patching")},
      {"in game, title only", InGameActivity{.game_title = "Brakka", .status = "Playing"},
       expected("Brakka", "In Match", "Playing", kNow, "13191-photoroom", "Brakka", "kivo_games_logo", "Playing")},
      {"in game, everything given",
       InGameActivity{"Brakka", "In Lobby", "  Ranked 2v2 ", "99", "map_ice", "rank_gold", 1690000000},
       expected("Brakka", "Ranked 2v2", "In Lobby", 1690000000, "map_ice", "Brakka", "rank_gold", "In Lobby")},
      {"in game, blanks fall back", InGameActivity{"Brakka", "  ", " ", std::nullopt, "", "", std::nullopt},
       expected("Brakka", "In Match", "Playing", kNow, "13191-photoroom", "Brakka", "kivo_games_logo", "Playing")},
      {"in game, status used untrimmed", InGameActivity{.game_title = " Brakka", .status = " Queue "},
       expected(" Brakka", "In Match", " Queue ", kNow, "13191-photoroom", " Brakka", "kivo_games_logo", " Queue ")},
  };
  for (const auto& c : cases) {
    auto got = discord_activity_for(c.activity, kStart, kNow);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(got.dump(), c.want.dump()) << c.what << ": key order";
  }
}

// The id is trimmed before it is used, so " 77 " selects "77", while a lone space counts as no id
// and gives the default passed as second argument.
TEST(DiscordActivityMapping, OnlyANonBlankInGameAppIdLeavesTheDefault) {
  EXPECT_EQ(desired_app_id(InGameActivity{.app_id = " 77 "}, "1"), "77");
  EXPECT_EQ(desired_app_id(InGameActivity{.app_id = " "}, "1"), "1");
  EXPECT_EQ(desired_app_id(InGameActivity{}, "1"), "1");
  EXPECT_EQ(desired_app_id(IdleActivity{}, "1"), "1");
}

TEST(PresenceActivityJson, ReadsEachModeStrictly) {
  auto patching = presence_activity_from_json(
      Json::parse(R"({"mode":"patching","game_title":"Brakka","phase":"Downloading","percentage":40})"));
  ASSERT_TRUE(patching);
  auto& p = std::get<PatchingActivity>(*patching);
  EXPECT_EQ(p.phase, "Downloading");
  EXPECT_EQ(p.percentage, 40u);

  auto in_game = presence_activity_from_json(Json::parse(
      R"({"mode":"in_game","game_title":"B","status":"S","details":null,"app_id":"9","start_timestamp":5})"));
  ASSERT_TRUE(in_game);
  auto& g = std::get<InGameActivity>(*in_game);
  // An explicit null for an optional member reads as absent, not as an error.
  EXPECT_EQ(g.details, std::nullopt);
  EXPECT_EQ(g.app_id, "9");
  EXPECT_EQ(g.start_timestamp, 5u);

  // The mode alone is enough for an idle activity, since its title and image are both optional.
  auto idle = presence_activity_from_json(Json::parse(R"({"mode":"idle"})"));
  ASSERT_TRUE(idle);
  EXPECT_EQ(std::get<IdleActivity>(*idle).game_title, std::nullopt);

  // Each input breaks one rule: unknown mode, no mode, not an object, missing phase, negative
  // percentage, fractional percentage, a text as start time, a number as title. A wrong type in an
  // optional member is refused too, and 40.5 is not rounded.
  for (const char* bad : {R"({"mode":"sleeping"})", R"({"game_title":"B"})", R"([])",
                          R"({"mode":"patching","game_title":"B"})",
                          R"({"mode":"patching","game_title":"B","phase":"P","percentage":-1})",
                          R"({"mode":"patching","game_title":"B","phase":"P","percentage":40.5})",
                          R"({"mode":"in_game","game_title":"B","status":"S","start_timestamp":"now"})",
                          R"({"mode":"idle","game_title":7})"}) {
    auto read = presence_activity_from_json(Json::parse(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind(), ErrorKind::Validation) << bad;
  }
}

// A missing last_error is written as null rather than left out, so readers find the same three
// members in both cases.
TEST(DiscordStatusJson, WritesItsThreeMembersInOrder) {
  EXPECT_EQ(discord_status_to_json({false, "12", std::nullopt}).dump(),
            R"({"connected":false,"app_id":"12","last_error":null})");
  EXPECT_EQ(discord_status_to_json({true, "12", "x"}).dump(), R"({"connected":true,"app_id":"12","last_error":"x"})");
}

}  // namespace
}  // namespace kivo
