#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "app/settings.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/install/locate_install.hpp"
#include "patcher/manifest/manifest.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TestEnvironment;
using testing::write_text;

// These four files are enough for is_complete_install to accept the folder. Their content must not
// be empty, because an empty file does not count as a game file.
void make_complete_copy(const fs::path& folder) {
  for (auto file : {"Brakka.exe", "client/x64/brk64.exe", "client/x64/version.dll", "core/client/battle_hook.py.sealed"})
    write_text(folder / file, "x");
}

// A machine of its own: home, XDG folders and Wine prefix inside a temporary folder.
struct Machine {
  // Members are built in the order they are declared: env and root take their paths from dir, so
  // dir has to stay first.
  TempDir dir;
  TestEnvironment env{dir.path()};
  AppContext app;
  fs::path root = dir / "games";

  Machine() { refresh(); }
  void refresh() {
    app.folders = Folders(env.lookup());
    app.registry = std::make_shared<JsonFileRegistry>(app.folders);
  }
  fs::path home() const { return dir / "home"; }
  fs::path drive(const char* letter) {
    auto d = dir / "wine" / "dosdevices" / letter;
    fs::create_directories(d);
    return d;
  }
  InstallLocation locate() { return locate_install(root, &app, testing::brakka_lookup()); }
  // The catalogue of Brakka and "other", whose program has Brakka's name and whose listed data file
  // makes its copy complete.
  Manifest two_games() const {
    auto catalogue = testing::catalogue_of({{"brakka", "Brakka.exe"}, {"other", "Brakka.exe"}});
    catalogue.games[1].files = {{"data/other.pak", std::string(64, 'a'), 5, std::nullopt}};
    return catalogue;
  }
  InstallLocation locate(std::string_view id, const Manifest& catalogue) {
    return locate_install(root, &app, game_lookup(id, &catalogue));
  }
  fs::path remembered_file() const { return dir / "data" / "com.kivo.client" / "last_game_dir.txt"; }
};

TEST(LocateInstall, AGameNeverTakesAnotherGamesFolder) {
  Machine m;
  const auto catalogue = m.two_games();
  make_complete_copy(m.root / "brakka");
  make_complete_copy(m.root / "brakka" / "Extras");
  make_complete_copy(m.home() / "Downloads" / "Brakka");
  ASSERT_TRUE(write_install_record(m.home() / "Downloads" / "Brakka", {"other", "1.0", "Brakka.exe", 1}));
  // Brakka's default folder, a folder inside it, and a folder whose record names the other game are
  // never "other"'s, though its program is there in all three.
  auto other = m.locate("other", catalogue);
  EXPECT_FALSE(other.found) << other.folder;
  EXPECT_EQ(other.folder, m.root / "other");
  // Nor is a folder with "other"'s record Brakka's.
  EXPECT_EQ(m.locate("brakka", catalogue).folder, m.root / "brakka");
  fs::remove_all(m.root / "brakka");
  auto brakka = m.locate("brakka", catalogue);
  EXPECT_FALSE(brakka.found) << brakka.folder;

  // "other"'s own folder: loose with its program, complete with its listed file; its record is its own.
  write_text(m.root / "other" / "Brakka.exe", "x");
  other = m.locate("other", catalogue);
  EXPECT_TRUE(other.found);
  EXPECT_EQ(other.folder, m.root / "other");
  EXPECT_FALSE(is_complete_install(other.folder, game_layout(catalogue.games[1])));
  write_text(m.root / "other" / "data" / "other.pak", "other");
  EXPECT_TRUE(is_complete_install(other.folder, game_layout(catalogue.games[1])));
  // And Brakka does not take "other"'s default folder either, though its program is there.
  EXPECT_FALSE(m.locate("brakka", catalogue).found);
}

TEST(LocateInstall, TheRememberedFolderAndRegistryValueAreBrakkasOnly) {
  Machine m;
  const auto catalogue = m.two_games();
  make_complete_copy(m.dir / "remembered");
  write_text(m.dir / "remembered" / "data" / "other.pak", "other");
  write_text(m.remembered_file(), (m.dir / "remembered").string());
  m.app.registry->write_install_dir((m.dir / "remembered").string());
  EXPECT_FALSE(m.locate("other", catalogue).found);
  make_complete_copy(m.root / "other");
  EXPECT_TRUE(m.locate("other", catalogue).found);
  EXPECT_EQ(read_text(m.remembered_file()), (m.dir / "remembered").string());  // not rewritten for "other"
  EXPECT_EQ(m.app.registry->read_install_dir(), (m.dir / "remembered").string());
  EXPECT_EQ(m.locate("brakka", catalogue).folder, m.dir / "remembered");
}

TEST(LocateInstall, TheDrivesSearchedAreThoseOfTheGamesOwnPrefix) {
  for (bool own_prefix : {true, false}) {
    Machine m;
    make_complete_copy(m.drive("d:") / "Games" / "Brakka");  // on a drive of the default prefix
    const auto own = m.dir / "own-prefix";
    make_complete_copy(own / "dosdevices" / "e:" / "Brakka");
    LauncherSettings settings;
    if (own_prefix) settings.wine_prefixes["brakka"] = own.string();
    m.app.settings = std::make_shared<SettingsState>(settings);
    EXPECT_EQ(m.locate().folder, own_prefix ? own / "dosdevices" / "e:" / "Brakka" : m.drive("d:") / "Games" / "Brakka");
  }
}

TEST(LocateInstall, AFreshMachineFindsNothing) {
  Machine m;
  auto found = m.locate();
  // The folder names the default place even when nothing was found, so the found flag is what
  // tells a hit from a miss.
  EXPECT_EQ(found.folder, m.root / "brakka");
  EXPECT_FALSE(found.found);
  EXPECT_FALSE(found.record);
  // A search without a result must leave both memories, the file and the registry value,
  // unwritten.
  EXPECT_FALSE(fs::exists(m.remembered_file()));
  EXPECT_FALSE(m.app.registry->read_install_dir());
}

TEST(LocateInstall, AHandUnpackedClientFolderStandsForItsParentAndIsRemembered) {
  Machine m;
  const auto copy = m.home() / "Downloads" / "Brakka-client-1.4.3";
  // The executable lies in client/x64, yet the folder above client is the expected answer. This
  // copy lacks two of the core files, so being found does not require a complete install.
  write_text(copy / "client" / "x64" / "brk64.exe", "x");
  write_text(copy / "Brakka.exe", "x");
  auto found = m.locate();
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.folder, copy);
  EXPECT_EQ(read_text(m.remembered_file()), copy.string());
  EXPECT_EQ(m.app.registry->read_install_dir(), copy.string());
}

TEST(LocateInstall, ACompleteCopyOnAWineDriveBeatsALooseDefaultFolder) {
  Machine m;
  write_text(m.root / "brakka" / "brk_launcher.py", "x");
  fs::create_directories(m.root / "brakka" / "client");
  // The default folder holds just brk_launcher.py and an empty client folder, so the complete copy
  // must win although it lies elsewhere.
  make_complete_copy(m.drive("d:") / "Games" / "Brakka");
  auto found = m.locate();
  EXPECT_EQ(found.folder, m.drive("d:") / "Games" / "Brakka");
  EXPECT_TRUE(found.found);
}

TEST(LocateInstall, WorkFoldersAndHiddenFoldersAreNeverCandidates) {
  Machine m;
  // All four are complete copies directly under the root, so their names alone keep them out.
  for (auto name : {"Brakka.staging", "Brakka.old", "x.patch_staging", ".hidden"}) make_complete_copy(m.root / name);
  auto found = m.locate();
  EXPECT_FALSE(found.found) << found.folder;

  // As the lone child of outer, a folder ending in .old is accepted: the name rule that shut out
  // the folders above does not stop this descent.
  make_complete_copy(m.root / "outer" / "x.old");
  found = m.locate();
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.folder, m.root / "outer" / "x.old");
}

TEST(LocateInstall, CandidatesDifferingOnlyInCaseAreSearchedOnce) {
  Machine m;
  // "Games\Brakka" comes before "Games\brakka": the second names the same folder on a Windows machine.
  fs::create_directories(m.home() / "Desktop" / "Games" / "Brakka");
  // The complete copy is in the lower-case folder. The empty one is tried first and stands for
  // both, so nothing is found even on a disk that tells the two apart.
  make_complete_copy(m.home() / "Desktop" / "Games" / "brakka");
  EXPECT_FALSE(m.locate().found);
}

TEST(LocateInstall, RememberedFolderAndRegistryValueAreCandidates) {
  Machine m;
  make_complete_copy(m.dir / "by-file");
  // Blank lines, outer spaces and the carriage return must be stripped before the path is used.
  write_text(m.remembered_file(), "\n   \n  " + (m.dir / "by-file").string() + "  \r\n");
  EXPECT_EQ(m.locate().folder, m.dir / "by-file");

  // With the file gone, the registry value is left to lead to the second folder, and the search
  // must then write that folder back to the file.
  fs::remove(m.remembered_file());
  make_complete_copy(m.dir / "by-registry");
  m.app.registry->write_install_dir((m.dir / "by-registry").string());
  EXPECT_EQ(m.locate().folder, m.dir / "by-registry");
  EXPECT_EQ(read_text(m.remembered_file()), (m.dir / "by-registry").string());
}

TEST(LocateInstall, WithoutAnAppTheRememberedFileComesFromLocalAppData) {
  Machine m;
  m.env.set("LOCALAPPDATA", (m.dir / "lad").string());
  m.refresh();
  // An app that cannot name its local data folder falls back to the variable too.
  m.env.unset("XDG_DATA_HOME");
  // XDG derives the data folder from HOME when XDG_DATA_HOME is unset, so both must go before the
  // app has none to name.
  m.env.unset("HOME");
  m.refresh();
  EXPECT_EQ(remembered_folder_file(&m.app), m.dir / "lad" / "com.kivo.client" / "last_game_dir.txt");
}

TEST(LocateInstall, TheNewerOfTheTwoRecordsWins) {
  struct Case {
    const char* in_found;
    const char* in_default;
    const char* reported;
  };
  // Equal versions keep the found folder's record: 1.4.6 against v1.4.6 reports 1.4.6. A copy
  // without a record takes the one from the default folder.
  const Case cases[] = {{"1.4.6", "1.4.7", "1.4.7"}, {"1.4.7", "1.4.6", "1.4.7"}, {"1.4.6", "v1.4.6", "1.4.6"},
                        {nullptr, "1.4.5", "1.4.5"}};
  for (const auto& c : cases) {
    // A new machine for each row keeps a remembered folder or record of the previous row out of
    // the search.
    Machine m;
    const auto copy = m.home() / "Documents" / "Brakka";
    make_complete_copy(copy);
    // write_install_record succeeds without writing when the folder is missing, so the folder has
    // to exist first.
    fs::create_directories(m.root / "brakka");
    if (c.in_found) {
      ASSERT_TRUE(write_install_record(copy, {"brakka", c.in_found, "Brakka.exe", 1}));
    }
    // The default record has the later installed_at, 2 against 1, so the second row shows that the
    // version decides and not the time.
    ASSERT_TRUE(write_install_record(m.root / "brakka", {"brakka", c.in_default, "Brakka.exe", 2}));
    auto found = m.locate();
    EXPECT_EQ(found.folder, copy);
    ASSERT_TRUE(found.record);
    EXPECT_EQ(found.record->version, c.reported);
  }
}

TEST(LocateInstall, NotFoundStillReportsTheDefaultFolderRecordAndLooseTest) {
  Machine m;
  fs::create_directories(m.root / "brakka");
  ASSERT_TRUE(write_install_record(m.root / "brakka", {"brakka", "1.0", "Brakka.exe", 1}));
  auto found = m.locate();
  EXPECT_FALSE(found.found);
  ASSERT_TRUE(found.record);
  EXPECT_EQ(found.record->version, "1.0");
}

TEST(GameFolderTests, LooseCompleteAndMissingCoreFiles) {
  TempDir dir;
  const auto f = dir / "game";
  EXPECT_FALSE(is_game_folder(f, testing::brakka_layout("Game.exe")));
  write_text(f / "x64" / "brk64.exe", "x");
  EXPECT_TRUE(is_game_folder(f, testing::brakka_layout("Game.exe")));
  EXPECT_FALSE(is_complete_install(f, testing::brakka_layout("Game.exe")));

  make_complete_copy(f);
  EXPECT_TRUE(is_complete_install(f, testing::brakka_layout("Game.exe")));
  EXPECT_TRUE(check_core_files(f, testing::brakka_layout("Game.exe")));
  write_text(f / "client" / "x64" / "version.dll", "");
  auto missing = check_core_files(f, testing::brakka_layout("Game.exe"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Integrity);
  EXPECT_EQ(missing.error().message(),
            "Integrity check failed: Game folder '" + f.string() +
                "' is missing core file(s): client/x64/version.dll. Close any running game, check antivirus "
                "quarantine, or select your full Brakka folder in Settings -> Change Install Location.");
  fs::remove(f / "Brakka.exe");
  EXPECT_NE(check_core_files(f, testing::brakka_layout("Game.exe")).error().message().find("core file(s): Game.exe, client/x64/version.dll."),
            std::string::npos);
}

TEST(GameFolderTests, EmptyFilesDirectoriesAndLinksAreNotGameFiles) {
  TempDir dir;
  write_text(dir / "empty", "");
  fs::create_directories(dir / "folder");
  write_text(dir / "real", "x");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(is_nonempty_file(dir / "empty"));
  EXPECT_FALSE(is_nonempty_file(dir / "folder"));
  // The link's target has content, so following the link would give true; the link itself must be
  // judged.
  EXPECT_FALSE(is_nonempty_file(dir / "link"));
  EXPECT_TRUE(is_nonempty_file(dir / "real"));
}

TEST(GameFolderTests, FindGameRootDescendsIntoASingleSubfolder) {
  TempDir dir;
  write_text(dir / "unpacked" / "Brakka" / "Brakka.exe", "x");
  EXPECT_EQ(find_game_root(dir / "unpacked", testing::brakka_layout("Brakka.exe")), dir / "unpacked" / "Brakka");
  fs::create_directories(dir / "unpacked" / "second");
  EXPECT_EQ(find_game_root(dir / "unpacked", testing::brakka_layout("Brakka.exe")), dir / "unpacked");
  EXPECT_EQ(find_game_root(dir / "missing", testing::brakka_layout("Brakka.exe")), dir / "missing");
}

}  // namespace
}  // namespace kivo
