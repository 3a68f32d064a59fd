/*
 * Exercises the manifest code from JSON text to lookup: reading, writing back, validating, and the
 * rules for paths, versions and finding a game. Reading and validating are separate steps here:
 * parse_manifest is held to shapes and types, while validate_manifest gets Manifest values built
 * in memory and judges their content. Two builders, one making a struct and one making JSON text,
 * supply a record that passes, so a table row states just what differs from it. The validation
 * table compares whole messages, so rewording a message in the validator means changing its row
 * too.
 */
#include <gtest/gtest.h>

#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

// 64 copies of a hex digit, so it meets the rule of 64 hex characters. The short and long hash
// rows use the same digit 63 and 65 times, which leaves length as the one thing wrong.
const std::string kHash(64, 'a');

// Sets the fields a record needs to pass validation and leaves the patch, mirror, file and news
// fields at their defaults. The id is a parameter so that a lookup test can hold several different
// games.
GameManifest valid_game(std::string id = "brakka") {
  GameManifest g;
  g.id = std::move(id);
  g.name = "Brakka";
  g.version = "1.4.6";
  g.exe_path = "Brakka.exe";
  g.download_url = "https://127.0.0.1/client.zip";
  g.archive_hash = kHash;
  return g;
}

// The extra text is pasted between the last value and the closing brace, so it must bring its own
// leading comma: ,"archive_size":-5 gives a record ending in
// "archive_hash":"aaa...","archive_size":-5}.
std::string minimal_game_json(const std::string& extra = "") {
  return R"({"id":"brakka","name":"Brakka","version":"1.4.6","exe_path":"Brakka.exe",)"
         R"("download_url":"https://h/c.zip","archive_hash":")" + kHash + "\"" + extra + "}";
}

TEST(ManifestReading, AppliesDefaultsAndIgnoresUnknownKeysAtEveryLevel) {
  // Unknown keys sit at three depths: patch_version in the catalogue, unknown in the game and
  // extra in the file entry. The null tagline is accepted as absent because that field is
  // optional.
  auto m = parse_manifest(R"({"patch_version":"x","games":[)" +
                          minimal_game_json(R"(,"unknown":1,"tagline":null,"files":[{"path":"a","sha256":"b","extra":[]}])") + "]}");
  // The fatal form ends the test on failure, because the lines below read through m and need a
  // value there.
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->schema_version, 1u);
  ASSERT_EQ(m->games.size(), 1u);
  const auto& g = m->games[0];
  EXPECT_EQ(g.server_status, ServerStatus::Online);
  EXPECT_TRUE(g.news.empty());
  EXPECT_FALSE(g.tagline.has_value());
  ASSERT_EQ(g.files.size(), 1u);
  EXPECT_FALSE(g.files[0].size.has_value());
}

TEST(ManifestReading, RejectsWrongShapes) {
  // Two rows sit just past an integer's range. 4294967296 is 2^32, which would become 0 if cut to
  // 32 bits, and 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
  // Both must be refused, not wrapped.
  const std::pair<const char*, std::string> cases[] = {
      {"games missing", R"({"schema_version":1})"},
      {"not an object", "[]"},
      {"not JSON", "{"},
      {"negative schema", R"({"schema_version":-1,"games":[]})"},
      {"fractional schema", R"({"schema_version":1.5,"games":[]})"},
      {"schema too wide", R"({"schema_version":4294967296,"games":[]})"},
      {"required key missing", R"({"games":[{"id":"x"}]})"},
      {"status capitalised", "{\"games\":[" + minimal_game_json(R"(,"server_status":"Online")") + "]}"},
      {"size negative", "{\"games\":[" + minimal_game_json(R"(,"archive_size":-5)") + "]}"},
      {"size fractional", "{\"games\":[" + minimal_game_json(R"(,"patch_size":1.5)") + "]}"},
      {"size beyond 64 bits", "{\"games\":[" + minimal_game_json(R"(,"archive_size":18446744073709551616)") + "]}"},
      {"string as number", "{\"games\":[" + minimal_game_json(R"(,"tagline":5)") + "]}"},
      {"news field missing", "{\"games\":[" + minimal_game_json(R"(,"news":[{"id":"a"}])") + "]}"},
      // Fields with a default are not optional: null is a wrong type there, not "absent".
      {"schema null", R"({"schema_version":null,"games":[]})"},
      {"games null", R"({"games":null})"},
      {"files null", "{\"games\":[" + minimal_game_json(R"(,"files":null)") + "]}"},
      {"news null", "{\"games\":[" + minimal_game_json(R"(,"news":null)") + "]}"},
      {"status null", "{\"games\":[" + minimal_game_json(R"(,"server_status":null)") + "]}"},
      {"mirror not a string", "{\"games\":[" + minimal_game_json(R"(,"download_mirrors":[5])") + "]}"},
      {"mirrors not a list", "{\"games\":[" + minimal_game_json(R"(,"patch_mirrors":"https://m/p.zip")") + "]}"},
  };
  for (const auto& [label, text] : cases) EXPECT_FALSE(parse_manifest(text)) << label;
}

// A served catalogue nested a million deep is refused like any text that is not a catalogue; reading it
// used to overflow the stack.
TEST(ManifestReading, RefusesDocumentsNestedTooDeeply) {
  // The brackets balance, so the text follows JSON grammar and depth is what makes it unreadable.
  const std::string nested = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  auto m = parse_manifest(R"({"schema_version":)" + nested + R"(,"games":[]})");
  ASSERT_FALSE(m);
  // An array is also the wrong type for schema_version, but the expected detail is the one about
  // JSON: the text is refused while being read, before the field's type is considered.
  EXPECT_EQ(m.error().detail(), "catalogue is not valid JSON");
}

TEST(ManifestWriting, WritesEveryFieldInOrderWithNullsAndRoundTrips) {
  Manifest m;
  m.games.push_back(valid_game());
  auto json = manifest_to_json(m);
  std::vector<std::string> keys;
  // Walking the object shows the order in which keys were written, which is not alphabetical, so
  // Json has to keep insertion order. The list below is exact: a key added to the writer for a
  // plain record must be added here at its place.
  for (auto it = json["games"][0].begin(); it != json["games"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "name", "version", "exe_path", "download_url", "archive_hash", "archive_size",
                      "patch_url", "patch_hash", "patch_size", "files", "tagline", "genre", "server_status",
                      "maintenance_message", "hero_image_url", "hero_video_url", "logo_url", "accent_color",
                      "discord_app_id", "discord_large_image", "news"}));
  EXPECT_TRUE(json["games"][0]["patch_url"].is_null());
  EXPECT_EQ(json["games"][0]["files"], Json::array());
  EXPECT_EQ(json["games"][0]["server_status"], "online");

  // This reference points into m.games, so the vector must not grow while g is in use.
  auto& g = m.games[0];
  g.archive_size = 10;
  g.patch_url = "https://h/p.zip";
  g.server_status = ServerStatus::Maintenance;
  g.files.push_back({"bin/a.dll", kHash, 3, std::nullopt});
  g.news.push_back({"n", "PATCH NOTES", "t", "LIVE NOW", "s"});
  g.download_mirrors = {"https://m1/c.zip", "http://m2/c.zip"};
  g.patch_mirrors = {"https://m1/p.zip"};
  auto again = parse_manifest(manifest_to_json(m).dump(2));
  ASSERT_TRUE(again);
  // Compares the written forms of both manifests. A field the writer dropped would be missing on
  // both sides and go unnoticed, so the mirror lists are also checked by themselves below.
  EXPECT_EQ(manifest_to_json(*again), manifest_to_json(m));
  EXPECT_EQ(again->games[0].download_mirrors, g.download_mirrors);
  EXPECT_EQ(manifest_to_json(m)["games"][0]["patch_mirrors"], Json::array({"https://m1/p.zip"}));
}

// The mirror lists are keys of our own: a record without mirrors reads and is written as before.
TEST(ManifestWriting, MirrorListsAppearOnlyWhenGiven) {
  auto m = parse_manifest("{\"games\":[" + minimal_game_json() + "]}");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->games[0].download_mirrors.empty());
  const auto json = game_to_json(m->games[0]);
  // Unlike patch_url, which is written as null when unset, an empty mirror list leaves its key out
  // altogether.
  EXPECT_FALSE(json.contains("download_mirrors"));
  EXPECT_FALSE(json.contains("patch_mirrors"));
}

TEST(ManifestValidation, ReportsTheFirstProblemWithItsMessage) {
  struct Case {
    const char* label;
    // Applied to a manifest holding one valid game, so a row can reach it as games[0].
    std::function<void(Manifest&)> change;
    std::string message;  // empty: passes
  };
  // The prefix for rows that keep the id. Rows that change the id spell out their own prefix,
  // since the message quotes the id as found.
  const std::string entry = "Manifest entry 'brakka': ";
  // The rows mark the edges of the rules. Schema 0 passes because just a version above 1 is
  // refused, and an id of 65 characters is one too long. Hash digits may be capitals but the URL
  // scheme may not. Empty patch fields count as not given. The last row breaks two rules at once
  // to fix which is reported first.
  const Case cases[] = {
      {"valid", [](Manifest&) {}, ""},
      {"schema 0", [](Manifest& m) { m.schema_version = 0; }, ""},
      {"schema 2", [](Manifest& m) { m.schema_version = 2; },
       "Manifest schema v2 is newer than this launcher supports (v1). Please update the launcher."},
      {"empty id", [](Manifest& m) { m.games[0].id = ""; }, "Manifest entry '': id must be 1-64 chars of [a-z0-9-_]"},
      {"long id", [](Manifest& m) { m.games[0].id = std::string(65, 'a'); },
       "Manifest entry '" + std::string(65, 'a') + "': id must be 1-64 chars of [a-z0-9-_]"},
      {"capital id", [](Manifest& m) { m.games[0].id = "Brakka"; },
       "Manifest entry 'Brakka': id must be 1-64 chars of [a-z0-9-_]"},
      {"duplicate", [](Manifest& m) { m.games.push_back(valid_game()); }, entry + "duplicate id"},
      {"blank name", [](Manifest& m) { m.games[0].name = "   "; }, entry + "name and version are required"},
      {"escaping exe", [](Manifest& m) { m.games[0].exe_path = "../x.exe"; },
       entry + "exe_path must be a relative path inside the game folder"},
      {"capital hash", [](Manifest& m) { m.games[0].archive_hash = std::string(64, 'F'); }, ""},
      {"short hash", [](Manifest& m) { m.games[0].archive_hash = std::string(63, 'a'); },
       entry + "archive_hash must be 64 hex characters"},
      {"long hash", [](Manifest& m) { m.games[0].archive_hash = std::string(65, 'a'); },
       entry + "archive_hash must be 64 hex characters"},
      {"scheme in capitals", [](Manifest& m) { m.games[0].download_url = "HTTPS://h/c.zip"; },
       entry + "download_url must be http(s)"},
      {"ftp", [](Manifest& m) { m.games[0].download_url = "ftp://h/c.zip"; }, entry + "download_url must be http(s)"},
      {"empty patch fields", [](Manifest& m) { m.games[0].patch_url = ""; m.games[0].patch_hash = ""; }, ""},
      {"patch without scheme", [](Manifest& m) { m.games[0].patch_url = "h/p.zip"; }, entry + "patch_url must be http(s)"},
      {"bad patch hash", [](Manifest& m) { m.games[0].patch_hash = "xyz"; }, entry + "patch_hash must be 64 hex characters"},
      {"escaping file", [](Manifest& m) { m.games[0].files.push_back({"../evil.dll", kHash, {}, {}}); },
       entry + "invalid file entry '../evil.dll'"},
      {"file hash", [](Manifest& m) { m.games[0].files.push_back({"ok.dll", "nope", {}, {}}); },
       entry + "invalid file entry 'ok.dll'"},
      {"mirror of another scheme", [](Manifest& m) { m.games[0].download_mirrors = {"https://m/c.zip", "ftp://m/c.zip"}; },
       entry + "download_mirrors must be http(s)"},
      {"patch mirror without scheme", [](Manifest& m) { m.games[0].patch_mirrors = {"m/p.zip"}; },
       entry + "patch_mirrors must be http(s)"},
      {"order: id before name", [](Manifest& m) { m.games[0].id = "X"; m.games[0].name = ""; },
       "Manifest entry 'X': id must be 1-64 chars of [a-z0-9-_]"},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, so one row's change cannot reach the next.
    Manifest m;
    m.games.push_back(valid_game());
    c.change(m);
    auto result = validate_manifest(m);
    if (c.message.empty()) {
      // The streamed text is evaluated just when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.label << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error().kind(), ErrorKind::Validation) << c.label;
      EXPECT_EQ(result.error().message(), c.message) << c.label;
    }
  }
  // A catalogue without games is valid.
  EXPECT_TRUE(validate_manifest(Manifest{}));
}

// Both slashes count as separators, and a drive letter is refused even without a slash after it. A
// single dot is allowed inside a path but not at its start. Two dots are refused even where the
// path would stay inside, as in bin/../game.exe; enclosed_name, used for archive entries, resolves
// such a path instead.
TEST(RelativePathRule, AcceptsPlainPathsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"bin/game.exe", true}, {"bin\\game.exe", true}, {"bin/./game.exe", true}, {"bin//game.exe/", true},
      {"", false},           {"/game.exe", false},    {"\\game.exe", false},     {"C:\\game.exe", false},
      {"c:game.exe", false}, {"\\\\server\\share\\x", false}, {"./game.exe", false}, {".", false},
      {"bin/../game.exe", false}, {"..\\game.exe", false},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(is_relative_inside(path), expected) << path;
}

TEST(VersionOrder, InstalledOlderThanCatalogue) {
  struct Case {
    const char* catalogue;
    const char* installed;
    bool newer;
  };
  // Parts compare as numbers, so 1.4.6 is older than 1.4.10, and a missing part counts as zero, so
  // 1.4 equals 1.4.0. Outer blanks and leading v letters, even repeated, make no difference. The
  // part with 23 nines is too big for 64 bits and must still leave 2 as the newer version. Text
  // without numbers is newer than 1.0 but not newer than itself.
  const Case cases[] = {
      {"1.4.7", "1.4.6", true},  {"1.4.6", "v1.4.6", false},   {"1.4.6", "1.4.10", false},
      {"1.5", "1.4.9-beta", true}, {"latest", "1.0", true},    {"1.4", "1.4.0", false},
      {" V1.4.6 ", "vv1.4.6", false}, {"1.4.6", "1.4.5", true}, {"1.4.6", "1.4.7", false},
      {"1.+5", "1.4", true},     {"2", "1.99999999999999999999999.9", true}, {"abc", "abc", false},
      {"1.4.6", "", true},       {"1_4_7", "1-4-6", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.catalogue, c.installed), c.newer) << c.catalogue << " vs " << c.installed;
}

TEST(ManifestLookup, FindGameIsExactAndFirstWins) {
  Manifest m;
  // The id b appears twice, which validation would refuse, to show that the lookup itself settles
  // on the earlier one. Renaming games[1] tells the two apart.
  m.games = {valid_game("a"), valid_game("b"), valid_game("b")};
  m.games[1].name = "first";
  ASSERT_NE(find_game(m, "b"), nullptr);
  EXPECT_EQ(find_game(m, "b")->name, "first");
  EXPECT_EQ(find_game(m, "B"), nullptr);
  auto g = valid_game();
  // A patch is usable once both its URL and its hash are set and not empty. The steps go from
  // neither, to a URL with an empty hash, to both.
  EXPECT_FALSE(g.has_usable_patch());
  g.patch_url = "https://h/p";
  g.patch_hash = "";
  EXPECT_FALSE(g.has_usable_patch());
  g.patch_hash = kHash;
  EXPECT_TRUE(g.has_usable_patch());
}

}  // namespace
}  // namespace kivo
