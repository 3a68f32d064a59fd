/*
 * Prepares a game launch in temporary folders and checks what is left on disk and what is
 * returned. A user profile, or none, becomes identity values; prepare_handover puts these and the
 * token into files, arguments and environment variables. The subfolders that exist in the game
 * folder decide which copies are written, so each handover test creates its folders before calling
 * prepare. The reading of launcher_config.json, which yields server address, port, name and
 * renderer, is checked separately.
 */
#include "process/handover.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "process/launch_identity.hpp"
#include "process/launcher_config.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Without a survivor id the profile gets no game info at all, rather than game info with an empty
// id.
UserProfile user(std::string name, std::optional<uint64_t> id, std::optional<uint64_t> survivor) {
  UserProfile profile;
  profile.username = std::move(name);
  profile.id = id;
  if (survivor) profile.game = UserGameInfo{survivor, std::nullopt, std::nullopt};
  return profile;
}

// The "<unset>" mark keeps a missing variable apart from an empty one and shows up readably in a
// failed comparison.
std::string env_value(const Handover& h, const std::string& name) {
  auto it = std::find_if(h.env.begin(), h.env.end(), [&](const auto& kv) { return kv.first == name; });
  return it == h.env.end() ? "<unset>" : it->second;
}

TEST(LaunchIdentity, NumericIdPrefersSurvivorIdThenAccountIdThenNameHash) {
  auto both = identity_values(user("ana", 5, 77));
  EXPECT_EQ(both.aid, "77");
  EXPECT_EQ(both.numeric_id, 77u);
  auto account = identity_values(user("ana", 5, std::nullopt));
  EXPECT_EQ(account.aid, "5");

  // With no id to use, aid is a number made from the name, while numeric_id stays empty so that
  // callers can tell it is not a real id. The range 1,000,000 to 8,999,999 means the text has
  // seven digits for every name.
  auto neither = identity_values(user("ana", std::nullopt, std::nullopt));
  EXPECT_FALSE(neither.numeric_id);
  auto aid = std::stoull(neither.aid);
  EXPECT_GE(aid, 1'000'000u);
  EXPECT_LE(aid, 8'999'999u);
  EXPECT_EQ(neither.aid, account_number_for_name("ana"));

  auto nobody = identity_values(std::nullopt);
  EXPECT_EQ(nobody.user_name, "KivoPlayer");
  // An empty name still gets a number inside the range. The exact value is pinned, so a change to
  // the hash, which would give players without an id a different number, fails here.
  EXPECT_EQ(account_number_for_name(""), "1005381");
  // The hash wraps in 64 bits: a long name must not overflow into undefined behaviour or a short result.
  EXPECT_EQ(account_number_for_name(std::string(64, 'z')).size(), 7u);
}

TEST(LaunchIdentity, KeysComeInByteOrder) {
  auto json = launch_identity_json(identity_values(user("ana", std::nullopt, std::nullopt)), "tok", 1700000000);
  std::vector<std::string> keys;
  // The keys are taken in the object's own order and not sorted here, so the comparison checks the
  // order itself.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"aid", "chl_sdk_json", "gas_token", "issuedAt", "sdkuid", "survivorId", "username"}));
  // This value is a string holding two braces, not a nested object. The survivorId key is present
  // even when there is no id, with null as its value.
  EXPECT_EQ(json["chl_sdk_json"], "{}");
  EXPECT_TRUE(json["survivorId"].is_null());
}

// Gives each test its own temporary folder and one way to run the handover with the fixed token
// "tok". Members are initialized in the order they are declared, so dir must stay above game,
// which is built from it. The game path is only named here, not created.
class HandoverFiles : public ::testing::Test {
 protected:
  Handover prepare(std::optional<UserProfile> who, std::optional<std::string> server = std::nullopt) {
    return prepare_handover({game, "tok", std::move(who), std::move(server)}, testing::brakka_layout(), deploy);
  }
  testing::TempDir dir;
  fs::path game = dir / "game";
  Deployment deploy = Deployment::compiled_in();
};

TEST_F(HandoverFiles, BareFolderGetsOnlyTheFiveTopLevelFiles) {
  fs::create_directories(game);
  auto h = prepare(std::nullopt);
  std::vector<std::string> names;
  // The listing would include folders too, so the exact match also shows that no core or client
  // folder is created. Directory order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(game)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".kivo-sso-session.json", "brk_auth.txt", "no_first_patch.txt",
                                             "no_patch.txt", "patch_list_type.txt"}));
  EXPECT_EQ(read_text(game / "brk_auth.txt"), "KivoPlayer:tok");
  EXPECT_EQ(read_text(game / "patch_list_type.txt"), "0");
  // Only the session file is reported here, although brk_auth.txt carries the token as well.
  EXPECT_EQ(h.session_files, std::vector<fs::path>{game / ".kivo-sso-session.json"});
  auto identity = Json::parse(read_text(game / ".kivo-sso-session.json"));
  EXPECT_EQ(identity["username"], "KivoPlayer");
  // Parsing and dumping again must give the same text, which fixes the format: two-space
  // indentation and nothing after the closing brace.
  EXPECT_EQ(identity.dump(2), read_text(game / ".kivo-sso-session.json"));
}

TEST_F(HandoverFiles, ClientAndCoreFoldersReceiveTheirCopies) {
  // Creating the two subfolders also creates client itself, which receives copies of its own.
  for (auto sub : {"core", "client/Documents", "client/x64"}) fs::create_directories(game / sub);
  auto h = prepare(user("ana", 5, std::nullopt));
  for (auto file : {"core/local_identity.json", "client/.kivo-sso-session.json", "client/no_patch.txt",
                    "client/no_first_patch.txt", "client/patch_list_type.txt"})
    EXPECT_TRUE(fs::exists(game / file)) << file;
  for (auto file : {"client/brk_auth.txt", "client/Documents/brk_auth.txt", "client/x64/brk_auth.txt"})
    EXPECT_EQ(read_text(game / file), "ana:tok") << file;
  // core/local_identity.json is written but not listed among the session files. The top-level file
  // comes before the client one.
  EXPECT_EQ(h.session_files, (std::vector<fs::path>{game / ".kivo-sso-session.json", game / "client/.kivo-sso-session.json"}));
}

TEST_F(HandoverFiles, ArgumentListDependsOnSessionUserAndServerOverride) {
  fs::create_directories(game);
  struct Case {
    std::optional<UserProfile> who;
    std::optional<std::string> server;
    // A launch without a user has 5 arguments and one with a user has 9; a server override adds
    // one to either. An override of blanks alone counts as none, so "  " stays at 5.
    size_t count;
  } cases[] = {{std::nullopt, std::nullopt, 5}, {std::nullopt, " 10.0.0.9 ", 6}, {std::nullopt, "  ", 5},
               {user("ana", 5, std::nullopt), std::nullopt, 9}, {user("ana", 5, std::nullopt), "10.0.0.9", 10}};
  for (const auto& c : cases) {
    auto h = prepare(c.who, c.server);
    EXPECT_EQ(h.args.size(), c.count);
    EXPECT_EQ(h.args.front(), "-token=tok");
    if (c.count == 6 || c.count == 10) {
      EXPECT_EQ(h.args.back(), "-server=" + *c.server);  // untrimmed
    }
  }
  // The full list pins order and spelling, with the token and the name each given in several
  // forms. The aid is the account id 5 because this user has no survivor id.
  EXPECT_EQ(prepare(user("ana", 5, std::nullopt)).args,
            (std::vector<std::string>{"-token=tok", "--token=tok", "-auth=tok", "-user=ana", "--user=ana",
                                      "-auth=ana:tok", "--auth=ana:tok", "--aid=5", "-autoconnect"}));
}

TEST_F(HandoverFiles, EnvironmentCarriesTwelveVariables) {
  fs::create_directories(game);
  auto h = prepare(user("ana", 5, std::nullopt));
  ASSERT_EQ(h.env.size(), 12u);
  EXPECT_EQ(env_value(h, "BRK_AUTH"), "ana:tok");
  EXPECT_EQ(env_value(h, "KIVO_SSO_AID"), "5");
  // The client folder was not created in this test, so the variable is set whether or not the
  // folder exists.
  EXPECT_EQ(env_value(h, "BRK_PS_DATA"), (game / "client").string());
  // This test writes no launcher_config.json, and the three server values equal those
  // read_launcher_config gives for a missing file.
  EXPECT_EQ(env_value(h, "BRK_SERVER_IP"), deploy.game_server);
  EXPECT_EQ(env_value(h, "BRK_SERVER_PORT"), "30083");
  EXPECT_EQ(env_value(h, "BRK_SERVER_NAME"), "PC-PH");
}

// Every file that carries the token is its owner's alone from its first byte: an older copy readable by
// others is replaced by a new file, never rewritten in place.
TEST_F(HandoverFiles, TokenFilesAreReadableByTheirOwnerOnly) {
  for (auto sub : {"core", "client/Documents", "client/x64"}) fs::create_directories(game / sub);
  write_text(game / "brk_auth.txt", "old:token");
  fs::permissions(game / "brk_auth.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
  // The inode number is noted before the launch, to tell a new file from the old one rewritten.
  struct stat before{};
  ::stat((game / "brk_auth.txt").c_str(), &before);
  prepare(user("ana", 5, std::nullopt));
  for (auto file : {"core/local_identity.json", ".kivo-sso-session.json", "brk_auth.txt", "client/.kivo-sso-session.json",
                    "client/brk_auth.txt", "client/Documents/brk_auth.txt", "client/x64/brk_auth.txt"}) {
    struct stat st{};
    ASSERT_EQ(::stat((game / file).c_str(), &st), 0) << file;
    // The mask removes the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  struct stat after{};
  ::stat((game / "brk_auth.txt").c_str(), &after);
  // Tightening the mode of the old file would not be enough: a process that already had it open
  // could go on to read the new token through its descriptor. A different inode shows that the
  // name now leads to another file.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(game / "brk_auth.txt"), "ana:tok");
  std::vector<std::string> leftovers;
  // Files ending in .tmp are looked for in the whole tree, since copies are written to subfolders
  // as well.
  for (const auto& e : fs::recursive_directory_iterator(game))
    if (e.path().extension() == ".tmp") leftovers.push_back(e.path().string());
  EXPECT_TRUE(leftovers.empty());
}

// A game in the sandbox may leave links in its folder in the files' places: each is replaced by the file,
// and what it leads to outside stays as it was.
TEST_F(HandoverFiles, LinksInTheFilesPlacesAreReplacedNotWrittenThrough) {
  fs::create_directories(game);
  const auto outside = dir / "player-file";
  write_text(outside, "the player's own\n");
  for (auto name : {"no_patch.txt", "brk_auth.txt", ".kivo-sso-session.json"}) fs::create_symlink(outside, game / name);
  prepare(user("ana", 5, std::nullopt));
  EXPECT_EQ(read_text(outside), "the player's own\n");
  for (auto name : {"no_patch.txt", "brk_auth.txt", ".kivo-sso-session.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / name))) << name;
  EXPECT_EQ(read_text(game / "no_patch.txt"), "1");
}

TEST_F(HandoverFiles, LaterLaunchRewritesTheIdentity) {
  fs::create_directories(game / "core");
  // An identity from an earlier launch, with a time no real launch can have, shows whether the
  // file is kept or written anew.
  write_text(game / "core/local_identity.json", R"({"issuedAt": 1})");
  prepare(std::nullopt);
  EXPECT_GT(Json::parse(read_text(game / "core/local_identity.json"))["issuedAt"].get<uint64_t>(), 1u);
}

TEST(LauncherConfigReading, ProfileAndTopLevelRules) {
  const auto deploy = Deployment::compiled_in();
  const std::string retired = deploy.retired_game_server;
  struct Case {
    std::string name;
    std::string config;
    std::string address, port, server_name, renderer;
  } cases[] = {
      {"no file", "", deploy.game_server, "30083", "PC-PH", "auto"},
      {"not json", "{oops", deploy.game_server, "30083", "PC-PH", "auto"},
      {"retired host with blanks",
       R"({"profiles": {"prod": {"host": "  )" + retired + R"(  "}}})", deploy.game_server, "30083", "PC-PH", "auto"},
      {"blank host", R"({"profiles": {"prod": {"host": "  "}}, "server_ip": "10.1.1.1"})", deploy.game_server, "30083", "PC-PH", "auto"},
      {"host kept untrimmed", R"({"profiles": {"prod": {"host": " 10.2.2.2"}}})", " 10.2.2.2", "30083", "PC-PH", "auto"},
      {"top-level fallbacks", R"({"server_ip": "10.3.3.3", "server_port": "4000", "server_name": "EU", "renderer": "dxvk"})",
       "10.3.3.3", "4000", "EU", "dxvk"},
      {"numeric game port", R"({"profiles": {"prod": {"game_port": 31000}}, "server_port": "4000"})", deploy.game_server, "31000", "PC-PH", "auto"},
      {"boolean game port beats top level", R"({"profiles": {"prod": {"game_port": true}}, "server_port": "4000"})",
       deploy.game_server, "30083", "PC-PH", "auto"},
      {"negative port", R"({"server_port": -1})", deploy.game_server, "30083", "PC-PH", "auto"},
      {"active profile chosen", R"({"active_profile": "test", "profiles": {"prod": {"host": "10.4.4.4"}, "test": {"host": "10.5.5.5", "server_name": "T"}}})",
       "10.5.5.5", "30083", "T", "auto"},
      {"blank server name", R"({"server_name": "   "})", deploy.game_server, "30083", "PC-PH", "auto"},
      {"non-string renderer", R"({"renderer": 3})", deploy.game_server, "30083", "PC-PH", "auto"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // An empty text means that no file is written, so the first case tests a missing file and not
    // an empty one.
    if (!c.config.empty()) write_text(dir / "launcher_config.json", c.config);
    auto config = read_launcher_config(dir.path(), deploy);
    // All four values are compared in every case, so a setting that disturbs another one is
    // noticed.
    EXPECT_EQ(config.server_address, c.address) << c.name;
    EXPECT_EQ(config.server_port, c.port) << c.name;
    EXPECT_EQ(config.server_name, c.server_name) << c.name;
    EXPECT_EQ(config.renderer, c.renderer) << c.name;
  }
}

}  // namespace
}  // namespace kivo
