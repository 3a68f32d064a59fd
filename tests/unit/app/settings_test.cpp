#include "app/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>

#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Reports 111 bytes free of 222 for whatever path it is asked about, and remembers that path so a
// test can see which folder the command chose.
class FixedDisk final : public DiskSpaceQuery {
 public:
  std::optional<DiskSpace> query(const fs::path& path) const override {
    last_path = path;
    return DiskSpace{111, 222};
  }
  // Mutable because query is const in the interface.
  mutable fs::path last_path;
};

class SettingsCommands : public ::testing::Test {
 protected:
  void start() {
    // Must come before t.start, which copies the variables into the core's lookup; a later change
    // would not reach the running core.
    t.env.set("PATH", (t.dir / "tools").string());  // neither GameMode nor MangoHud, whatever the machine has
    t.start([this](CoreOptions& o) { o.disk = disk; });
  }
  // The "config" part is where TestEnvironment points XDG_CONFIG_HOME, just as "data" below is
  // XDG_DATA_HOME.
  fs::path settings_file() const { return t.dir / "config/com.kivo.client/settings.json"; }
  std::shared_ptr<FixedDisk> disk = std::make_shared<FixedDisk>();
  testing::TestApp t;
};

TEST_F(SettingsCommands, WinePrefixesAreTrimmedKeptWhenAbsentDroppedWhenBlankAndMustBeAbsolute) {
  start();
  auto prefixes_after = [&](const Json& settings) { return t.call("settings_update", {{"settings", settings}}); };
  auto reply = prefixes_after({{"winePrefixes", {{"other", "  /games/other-prefix "}, {"third", " "}}}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  EXPECT_EQ(reply.value["settings"]["winePrefixes"], Json({{"other", "/games/other-prefix"}}));
  EXPECT_EQ(prefixes_after({{"launchBehavior", "keep_open"}}).value["settings"]["winePrefixes"],
            Json({{"other", "/games/other-prefix"}}));
  auto relative = prefixes_after({{"winePrefixes", {{"other", "prefix"}}}});
  ASSERT_EQ(relative.kind, CommandReply::Kind::Error);
  EXPECT_EQ(relative.error->message(), "Wine prefix must be an absolute path.");
  EXPECT_EQ(t.call("settings_get").value["settings"]["winePrefixes"], Json({{"other", "/games/other-prefix"}}));
  EXPECT_EQ(wine_prefix_for(t.app->folders, t.app->settings->get(), "other"), fs::path("/games/other-prefix"));
  EXPECT_EQ(wine_prefix_for(t.app->folders, t.app->settings->get(), "brakka"), t.dir / "wine");
  EXPECT_EQ(prefixes_after({{"winePrefixes", nullptr}}).value["settings"]["winePrefixes"], Json::object());
}

TEST_F(SettingsCommands, GetCreatesTheDefaultRootAndReportsItsVolume) {
  start();
  auto reply = t.call("settings_get");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  auto root = (t.dir / "data/com.kivo.client/games").string();
  EXPECT_EQ(reply.value.dump(), Json({{"settings", {{"installDir", nullptr}, {"launchBehavior", "keep_open"}, {"downloadLimitMbps", nullptr},
                                                    {"useGameMode", false}, {"showMangoHud", false}, {"allowMeteredUpdates", false},
                                                    {"sandboxGame", false}, {"noNetworkGames", Json::array()}, {"winePrefixes", Json::object()}}},
                                      {"defaultInstallDir", root},
                                      {"effectiveInstallDir", root},
                                      {"freeDiskBytes", 111},
                                      {"totalDiskBytes", 222},
                                      {"gameModeInstalled", false},
                                      {"mangoHudInstalled", false},
                                      {"sandboxProblem", "bubblewrap is not installed (the Debian package bubblewrap)"},
                                      {"defaultWinePrefix", (t.dir / "wine").string()}})
                                    .dump());
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(SettingsCommands, UpdateTrimsStoresAndReplacesTheFileAtomically) {
  start();
  auto custom = (t.dir / "Games").string();
  auto reply = t.call("settings_update", {{"settings", {{"installDir", "  " + custom + " "}, {"launchBehavior", "exit_on_launch"}}}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  EXPECT_EQ(reply.value["effectiveInstallDir"], custom);
  EXPECT_EQ(read_text(settings_file()),
            "{\n  \"installDir\": \"" + custom + "\",\n  \"launchBehavior\": \"exit_on_launch\",\n  \"downloadLimitMbps\": null,\n"
            "  \"useGameMode\": false,\n  \"showMangoHud\": false,\n  \"allowMeteredUpdates\": false,\n"
            "  \"sandboxGame\": false,\n  \"noNetworkGames\": [],\n  \"winePrefixes\": {}\n}");
  EXPECT_FALSE(fs::exists(t.dir / "config/com.kivo.client/settings.tmp"));

  auto blank = t.call("settings_update", {{"settings", {{"installDir", "   "}}}});
  ASSERT_EQ(blank.kind, CommandReply::Kind::Value);
  EXPECT_EQ(blank.value["settings"]["installDir"], nullptr);
  EXPECT_EQ(blank.value["effectiveInstallDir"], (t.dir / "data/com.kivo.client/games").string());
}

TEST_F(SettingsCommands, RelativeFoldersAreRefusedAndNothingChanges) {
  start();
  // A valid update first, so that there is a file and a non-default value for the refused ones to
  // leave alone.
  ASSERT_EQ(t.call("settings_update", {{"settings", {{"launchBehavior", "minimize_on_launch"}}}}).kind,
            CommandReply::Kind::Value);
  auto before = read_text(settings_file());
  // A NUL would make one folder and store another: the system sees the path only up to it.
  const auto cut = (t.dir / "Cut").string();
  // A plain relative name, a Windows path, which is relative here because it does not begin with a
  // slash, and an absolute path with a NUL inside. The length 7 counts the NUL and the six
  // characters of "/Games"; without it the string would end at the NUL and add nothing.
  for (const std::string& folder : {std::string("Games"), std::string("D:\\Games"), cut + std::string("\0/Games", 7)}) {
    auto reply = t.call("settings_update", {{"settings", {{"installDir", folder}}}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply.value.dump(), R"({"kind":"validation","message":"Installation directory must be an absolute path."})");
  }
  // This folder would exist if the path had been cut at the NUL and then created.
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_EQ(read_text(settings_file()), before);
  // The file was compared above; this checks the copy the core holds in memory.
  EXPECT_EQ(t.call("settings_get").value["settings"]["launchBehavior"], "minimize_on_launch");
}

TEST_F(SettingsCommands, DownloadLimitIsValidatedKeptWhenAbsentAndClearedByNullOrZero) {
  start();
  auto limit_after = [&](const Json& settings) { return t.call("settings_update", {{"settings", settings}}); };
  ASSERT_EQ(limit_after({{"downloadLimitMbps", 200}}).value["settings"]["downloadLimitMbps"], 200.0);
  EXPECT_NE(read_text(settings_file()).find("\"downloadLimitMbps\": 200"), std::string::npos);
  EXPECT_EQ(limit_after({{"launchBehavior", "exit_on_launch"}}).value["settings"]["downloadLimitMbps"], 200.0);
  const auto before = read_text(settings_file());
  for (const Json& wrong : {Json(0.5), Json(10000.5), Json(-3), Json(1e300)}) {
    auto reply = limit_after({{"downloadLimitMbps", wrong}});
    EXPECT_EQ(reply.value.dump(),
              R"({"kind":"validation","message":"Download limit must be 0 (no limit) or a number from 1 to 10000 Mbps."})")
        << wrong.dump();
  }
  EXPECT_EQ(read_text(settings_file()), before);
  EXPECT_EQ(limit_after({{"downloadLimitMbps", "fast"}}).kind, CommandReply::Kind::Rejected);
  EXPECT_EQ(limit_after({{"downloadLimitMbps", nullptr}}).value["settings"]["downloadLimitMbps"], nullptr);
  ASSERT_EQ(limit_after({{"downloadLimitMbps", 10000}}).value["settings"]["downloadLimitMbps"], 10000.0);
  EXPECT_EQ(limit_after({{"downloadLimitMbps", 0}}).value["settings"]["downloadLimitMbps"], nullptr);
  // A limit out of range in the file costs only the limit.
  write_text(settings_file(), R"({"launchBehavior": "minimize_on_launch", "downloadLimitMbps": 0.1})");
  start();
  EXPECT_EQ(t.call("settings_get").value["settings"].dump(),
            R"({"installDir":null,"launchBehavior":"minimize_on_launch","downloadLimitMbps":null,"useGameMode":false,"showMangoHud":false,"allowMeteredUpdates":false,"sandboxGame":false,"noNetworkGames":[],"winePrefixes":{}})");
}

// The switches: absent keeps the current value, null turns it off, anything but a boolean is refused;
// a switch of the wrong type in the file makes the whole record invalid, as any other deviation does.
TEST_F(SettingsCommands, SwitchesAreKeptWhenAbsentClearedByNullAndRefusedWhenNotBoolean) {
  start();
  auto update = [&](const Json& settings) { return t.call("settings_update", {{"settings", settings}}); };
  for (const char* key : {"useGameMode", "showMangoHud", "allowMeteredUpdates", "sandboxGame"}) {
    ASSERT_EQ(update({{key, true}}).value["settings"][key], true) << key;
    EXPECT_NE(read_text(settings_file()).find(fmt::format("\"{}\": true", key)), std::string::npos) << key;
    EXPECT_EQ(update({{"launchBehavior", "keep_open"}}).value["settings"][key], true) << key;
    const auto before = read_text(settings_file());
    EXPECT_EQ(update({{key, "yes"}}).kind, CommandReply::Kind::Rejected) << key;
    EXPECT_EQ(update({{key, 1}}).kind, CommandReply::Kind::Rejected) << key;
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_EQ(update({{key, nullptr}}).value["settings"][key], false) << key;
  }
  write_text(settings_file(), R"({"launchBehavior": "exit_on_launch", "useGameMode": "on"})");
  start();
  EXPECT_EQ(t.call("settings_get").value["settings"]["launchBehavior"], "keep_open");
}

// The games without network: absent keeps the list, null empties it, each id once; anything but a list of
// game ids is refused, and a wrong list in the file makes the whole record invalid.
TEST_F(SettingsCommands, GamesWithoutNetworkAreKeptWhenAbsentAndMustBeGameIds) {
  start();
  auto update = [&](const Json& settings) { return t.call("settings_update", {{"settings", settings}}); };
  EXPECT_EQ(update({{"noNetworkGames", {"brakka", "talon-ops", "brakka"}}}).value["settings"]["noNetworkGames"].dump(),
            R"(["brakka","talon-ops"])");
  EXPECT_EQ(update({{"launchBehavior", "keep_open"}}).value["settings"]["noNetworkGames"].dump(), R"(["brakka","talon-ops"])");
  const auto before = read_text(settings_file());
  EXPECT_EQ(update({{"noNetworkGames", {"Brakka!"}}}).value.dump(),
            R"({"kind":"validation","message":"No network: 'Brakka!' is not a game id."})");
  for (const Json& wrong : {Json("brakka"), Json({1, 2}), Json::object()})
    EXPECT_EQ(update({{"noNetworkGames", wrong}}).kind, CommandReply::Kind::Rejected) << wrong.dump();
  EXPECT_EQ(read_text(settings_file()), before);
  EXPECT_EQ(update({{"noNetworkGames", nullptr}}).value["settings"]["noNetworkGames"].dump(), "[]");
  write_text(settings_file(), R"({"launchBehavior": "exit_on_launch", "noNetworkGames": "brakka"})");
  start();
  EXPECT_EQ(t.call("settings_get").value["settings"]["launchBehavior"], "keep_open");
}

// The dialog offers GameMode and MangoHud only when their programs are on the search path.
TEST_F(SettingsCommands, TheViewSaysWhichToolsAreInstalled) {
  for (const auto& [installed, game_mode, mango_hud] :
       {std::tuple{std::vector<std::string>{}, false, false}, std::tuple{std::vector<std::string>{"mangohud"}, false, true},
        std::tuple{std::vector<std::string>{"gamemoderun", "mangohud"}, true, true}}) {
    // Removes the programs of the previous round, so each case finds only its own.
    fs::remove_all(t.dir / "tools");
    // Points at a path in the test's folder where no bus is started, which keeps the machine's
    // session bus out of the answer.
    t.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t.dir / "bus").string());
    for (const auto& tool : installed) {
      write_text(t.dir / "tools" / tool, "#!/bin/sh\nexec \"$@\"\n");
      // write_text makes an ordinary file; the execute permission makes it a program that can be
      // found on the search path.
      fs::permissions(t.dir / "tools" / tool, fs::perms::owner_all);
    }
    // Inside the loop, because a core sees the environment as it was when it started.
    start();
    auto view = t.call("settings_get").value;
    // The number of installed programs, 0, 1 or 2, tells the cases apart in a failure message.
    EXPECT_EQ(view["gameModeInstalled"], game_mode) << installed.size();
    EXPECT_EQ(view["mangoHudInstalled"], mango_hud) << installed.size();
  }
}

// A settings object of the wrong shape is an argument the dispatcher refuses: nothing is written.
TEST_F(SettingsCommands, IllTypedSettingsAreRefusedBeforeTheCommandRuns) {
  start();
  // A null launchBehavior is refused, while null is accepted for the limit and the switches, where
  // it clears the value.
  const Json shapes[] = {{{"installDir", 5}}, {{"launchBehavior", "fly"}}, {{"launchBehavior", nullptr}},
                         {{"installDir", Json::array()}}};
  for (const auto& settings : shapes) {
    auto reply = t.call("settings_update", {{"settings", settings}});
    EXPECT_EQ(reply.kind, CommandReply::Kind::Rejected) << settings.dump();
    // A rejected call explains itself in the reply's text, unlike an Error, whose details are in
    // its JSON value.
    EXPECT_NE(reply.text.find("invalid args `settings` for command `settings_update`"), std::string::npos) << reply.text;
  }
  // Starting the core writes no settings file either, so none exists until an update succeeds.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsCommands, InvalidFileGivesDefaultsAndStaysUntilTheNextUpdate) {
  const std::string invalid[] = {"{not json", R"({"installDir": 5})", R"({"installDir": "/x", "launchBehavior": "fly"})",
                                 R"({"launchBehavior": "keep_open"} trailing)",
                                 // Nested a million deep, reading it used to overflow the stack at start-up.
                                 R"({"installDir":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                                     R"(,"launchBehavior":"keep_open"})"};
  for (const auto& text : invalid) {
    write_text(settings_file(), text);
    start();
    EXPECT_EQ(t.call("settings_get").value["settings"].dump(),
              R"({"installDir":null,"launchBehavior":"keep_open","downloadLimitMbps":null,"useGameMode":false,"showMangoHud":false,"allowMeteredUpdates":false,"sandboxGame":false,"noNetworkGames":[],"winePrefixes":{}})")
        << text.substr(0, 80);
    EXPECT_EQ(read_text(settings_file()), text);
  }
}

TEST_F(SettingsCommands, ExtraKeyLoadsAndIsDroppedOnTheNextUpdate) {
  // An unknown key does not invalidate the record: the behaviour stored beside it is still used.
  write_text(settings_file(), R"({"launchBehavior": "minimize_on_launch", "theme": "dark"})");
  start();
  EXPECT_EQ(t.call("settings_get").value["settings"]["launchBehavior"], "minimize_on_launch");
  ASSERT_EQ(t.call("settings_update", {{"settings", {{"launchBehavior", "keep_open"}}}}).kind, CommandReply::Kind::Value);
  // An update writes the known settings afresh instead of editing the old text, so "theme"
  // disappears.
  EXPECT_EQ(read_text(settings_file()).find("theme"), std::string::npos);
}

TEST_F(SettingsCommands, FailedWriteChangesNeitherFileNorMemory) {
  start();
  ASSERT_EQ(t.call("settings_update", {{"settings", {{"launchBehavior", "minimize_on_launch"}}}}).kind,
            CommandReply::Kind::Value);
  // A folder in the temporary file's place makes the write fail, even for root.
  fs::create_directories(t.dir / "config/com.kivo.client/settings.tmp/blocker");
  auto reply = t.call("settings_update", {{"settings", {{"launchBehavior", "exit_on_launch"}}}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  // A failed write is reported as "io", apart from the "validation" kind given for bad values.
  EXPECT_EQ(reply.value["kind"], "io");
  EXPECT_NE(read_text(settings_file()).find("minimize_on_launch"), std::string::npos);
  // The new value must not be taken over in memory when it could not be stored, or the core and
  // its file would disagree until a restart.
  EXPECT_EQ(t.call("settings_get").value["settings"]["launchBehavior"], "minimize_on_launch");
}

TEST_F(SettingsCommands, DiskSpaceWalksUpToTheNearestExistingFolder) {
  start();
  fs::create_directories(t.dir / "Games");
  auto reply = t.call("get_path_disk_space", {{"path", (t.dir / "Games/a/b/c").string()}});
  EXPECT_EQ(reply.value.dump(), R"({"freeBytes":111,"totalBytes":222})");
  // Of Games/a/b/c only Games exists, so c, b and a are passed over and the disk is asked about
  // Games.
  EXPECT_EQ(disk->last_path, t.dir / "Games");
}

TEST(DiskSpace, FailedQueryReportsZeroes) {
  testing::TestApp t;
  // No fake disk is given here, so the core's default query runs and really fails.
  t.start();
  // statvfs on a path whose every ancestor exists but the query itself fails is hard to stage;
  // a relative path with no existing ancestor ends at "" where statvfs fails.
  auto reply = t.call("get_path_disk_space", {{"path", "no-such-drive/x"}});
  // The failure arrives as an ordinary reply with zeroes, not as an error.
  EXPECT_EQ(reply.value.dump(), R"({"freeBytes":0,"totalBytes":0})");
}

// Notes each address before deciding whether to refuse, so refused attempts are recorded as well.
class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    urls.push_back(url);
    if (refuse) return std::unexpected(std::string("no browser"));
    return {};
  }
  std::vector<std::string> urls;
  bool refuse = false;
};

TEST(RegistrationPage, OpensTheConfiguredPageOrReportsTheOpenerError) {
  auto opener = std::make_shared<RecordingOpener>();
  testing::TestApp t;
  t.start([&](CoreOptions& o) { o.opener = opener; });
  // Success carries no data: the reply is JSON null.
  EXPECT_EQ(t.call("open_registration_page").value, Json(nullptr));
  // Comparing the whole list also proves that the page was opened exactly once.
  EXPECT_EQ(opener->urls, std::vector<std::string>{t.app->deploy.registration_url});
  opener->refuse = true;
  // The opener's own text, "no browser", follows the command's prefix.
  EXPECT_EQ(t.call("open_registration_page").value.dump(),
            R"({"kind":"other","message":"failed to open browser: no browser"})");
}

}  // namespace
}  // namespace kivo
