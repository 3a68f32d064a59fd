/*
 * Runs the download_game command end to end against the suite's local service and checks what a
 * user would notice. A test starts the core, publishes packages, makes a catalogue naming them
 * current, then calls the command. It judges the outcome by the reply, the recorded sequence of
 * patch-state phases, the files under the games folder and the requests the service received. The
 * core has to be started before a catalogue is stored, since the catalogue lives in the running
 * app's patcher.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "integration/install/install_fixture.hpp"
#include "patcher/install/install_location.hpp"
#include "unit/patcher/finalize/running_program.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using Phases = std::vector<std::string>;

class DownloadGame : public InstallServiceTest {};

// Looks at the owner's execute bit alone; a failed stat, as for a missing file, also answers
// false.
bool is_executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR);
}

TEST_F(DownloadGame, FirstInstallChainsThePatchAndLeavesNothingBehind) {
  start();
  // The entries sit under a Brakka-client/ top folder, yet the files are expected directly in the
  // install folder, so the unpacking has to drop that level. The patch below has no such level.
  auto full = publish_package("first-full.zip", game_files("1.0"), "Brakka-client/");
  auto patch = publish_package("first-patch.zip", {{"client/rudy.dat", "rudy 1.1"}});
  // The catalogue promises 1.1 while the full package holds 1.0 files, so the install is complete
  // only once the patch is laid over it: rudy.dat ends at 1.1 and brk64.exe stays at 1.0.
  auto game = game_entry("1.1", full);
  game["patch_url"] = patch.url;
  game["patch_hash"] = patch.sha256;
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  // Downloading, verifying and unpacking come twice, first for the full package and then for the
  // patch; a single finalizing closes both.
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "verifying", "unpacking", "downloading", "verifying",
                              "unpacking", "finalizing", "done"}));
  const auto folder = root() / "brakka";
  EXPECT_EQ(read_text(folder / "client/rudy.dat"), "rudy 1.1");
  EXPECT_EQ(read_text(folder / "client/x64/brk64.exe"), "brk64 1.0");
  EXPECT_TRUE(is_executable(folder / "Brakka.exe"));
  auto record = read_install_record(folder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.1");
  // fs::is_empty throws for a missing path, so the downloads folder itself has to remain, with no
  // part file or chunk record in it.
  EXPECT_TRUE(fs::is_empty(root() / ".downloads"));
  EXPECT_FALSE(fs::exists(root() / "brakka.staging"));
  EXPECT_FALSE(fs::exists(root() / "brakka.patch_staging"));
  // A job left registered would make the next attempt fail as already being installed.
  EXPECT_FALSE(core.app->patcher->jobs().has_job("brakka"));
}

TEST_F(DownloadGame, PatchUpdatesAnInstallFoundOutsideTheDefaultFolder) {
  start();
  const auto elsewhere = core.dir.path() / "home/Downloads/Brakka";
  write_files(elsewhere, game_files("1.0"));
  // No package contains this file, so it shows whether the update leaves the player's own files
  // alone.
  write_text(elsewhere / "user.cfg", "mine");
  ASSERT_TRUE(write_install_record(elsewhere, {"brakka", "1.0", "Brakka.exe", 1}));
  // Each file in the full package says 1.1. Finding brk64.exe still at 1.0 afterwards therefore
  // proves that the patch was used and not this package.
  auto full = publish_package("elsewhere-full.zip", game_files("1.1"));
  auto patch = publish_package("elsewhere-patch.zip", {{"client/rudy.dat", "rudy 1.1"}});
  auto game = game_entry("1.1", full);
  game["patch_url"] = patch.url;
  game["patch_hash"] = patch.sha256;
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "verifying", "unpacking", "finalizing", "done"}));
  EXPECT_EQ(read_text(elsewhere / "client/rudy.dat"), "rudy 1.1");
  EXPECT_EQ(read_text(elsewhere / "client/x64/brk64.exe"), "brk64 1.0");
  EXPECT_EQ(read_text(elsewhere / "user.cfg"), "mine");
  EXPECT_EQ(read_install_record(elsewhere)->version, "1.1");
  EXPECT_FALSE(fs::exists(root() / "brakka"));
  EXPECT_EQ(requests_under("/client/elsewhere-full"), 0u);
}

TEST_F(DownloadGame, InstalledGameWithoutFileListOrPatchOnlyGetsItsRecordRefreshed) {
  start();
  // No install record is written here: the files alone have to be enough for the game to count as
  // installed.
  write_files(root() / "brakka", game_files("1.0"));
  auto full = publish_package("refresh-full.zip", game_files("1.2"));
  use_catalogue(game_entry("1.2", full));
  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value);
  EXPECT_EQ(phases(), (Phases{"verifying", "done"}));
  EXPECT_EQ(read_install_record(root() / "brakka")->version, "1.2");
  // The record moves to 1.2 while the content stays at 1.0, because the catalogue entry offers
  // neither file digests to compare with nor a patch to apply.
  EXPECT_EQ(read_text(root() / "brakka/client/rudy.dat"), "rudy 1.0");
  EXPECT_EQ(requests_under("/client/"), 0u);
}

TEST_F(DownloadGame, OneChangedFileIsFetchedAlone) {
  start();
  write_files(root() / "brakka", game_files("1.0"));
  auto files = game_files("1.0");
  // The other four files equal those on disk, so their digests in the list match and rudy.dat is
  // the one difference.
  files["client/rudy.dat"] = "rudy 1.1 with new content";
  publish_loose_file("client/rudy.dat", files["client/rudy.dat"]);
  auto full = publish_package("delta-full.zip", files);
  auto game = game_entry("1.1", full);
  game["files"] = file_list(files);
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "done"}));
  EXPECT_EQ(read_text(root() / "brakka/client/rudy.dat"), "rudy 1.1 with new content");
  EXPECT_EQ(read_install_record(root() / "brakka")->version, "1.1");
  // The prefix "/" counts every request, so equal numbers mean that nothing but this file was
  // asked for. The content check above rules out both being zero.
  EXPECT_EQ(requests_under("/downloads/client/patch/client/rudy.dat"), requests_under("/"));
  EXPECT_TRUE(fs::is_empty(root() / ".downloads/delta"));
}

TEST_F(DownloadGame, CorruptDownloadIsDiscardedAndTheNextAttemptStartsFromZero) {
  start();
  auto full = publish_package("corrupt-full.zip", game_files("1.0"));
  auto game = game_entry("1.0", full);
  // Has the length and the digits of a SHA-256 in hex, so the comparison fails and not the format.
  // The error message must repeat it in the upper case given here.
  const std::string wrong(64, 'A');
  game["archive_hash"] = wrong;
  use_catalogue(game);

  for (int attempt = 0; attempt < 2; ++attempt) {
    // Events and requests pile up across calls; clearing both lets each pass judge its own
    // attempt.
    core.events->clear();
    service().clear_requests();
    auto reply = download_game();
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply.error->message(),
              "Integrity check failed: Checksum mismatch! Expected: " + wrong + ", Computed: " + full.sha256);
    EXPECT_EQ(core.events->payloads("patch-state").back()["phase"], "failed");
    // If the part file or its chunk record survived, the second attempt would resume from bytes
    // already found to be wrong.
    EXPECT_FALSE(fs::exists(root() / ".downloads/brakka-1.0.zip.part"));
    EXPECT_FALSE(fs::exists(root() / ".downloads/brakka-1.0.zip.part.chunks"));
    for (const auto& r : service().requests()) {
      if (r.range) {
        EXPECT_TRUE(r.range->starts_with("bytes=0-")) << *r.range;
      }
    }
  }
  EXPECT_FALSE(fs::exists(root() / "brakka"));
}

// Changes one byte of the part file the moment the job starts unpacking it.
class AlterPackageOnUnpacking final : public EventSink {
 public:
  AlterPackageOnUnpacking(std::shared_ptr<EventSink> inner, fs::path package, std::string inside)
      : inner_(std::move(inner)), package_(std::move(package)), inside_(std::move(inside)) {}
  // Alters the file before passing the event on, so the change is on disk by the time the call
  // returns to the job that announced the phase.
  Status emit(std::string_view event, const Json& payload) override {
    if (event == "patch-state" && payload["phase"] == "unpacking") {
      std::string bytes = read_text(package_);
      // The text must occur literally in the package, since the result of find is used as an index
      // unchecked. Flipping 0x20 turns the r of "rudy 1.0" into R and keeps the length, so the
      // offsets in the ZIP still hold.
      bytes[bytes.find(inside_)] ^= 0x20;
      write_text(package_, bytes);
    }
    return inner_->emit(event, payload);
  }

 private:
  // The test's recording sink, which still receives each event, so phases() works as in the other
  // tests.
  std::shared_ptr<EventSink> inner_;
  fs::path package_;
  std::string inside_;
};

// The digest computed while the package arrived vouches for the bytes as they came; a byte changed on
// disk after that is still caught while unpacking, by its entry's CRC-32, and nothing is installed.
TEST_F(DownloadGame, PackageAlteredAfterItsDownloadFailsItsEntrysCheck) {
  // Calls core.start directly because the fixture's start() has no way to replace the event sink.
  core.start([&](CoreOptions& options) {
    point_at_service(options);
    options.events = std::make_shared<AlterPackageOnUnpacking>(core.events, root() / ".downloads/brakka-1.0.zip.part",
                                                               "rudy 1.0");
  });
  std::vector<ZipEntry> entries;
  // Stored entries keep their content uncompressed, which is what lets the sink find "rudy 1.0" in
  // the package bytes.
  for (const auto& [path, content] : game_files("1.0")) entries.push_back({.name = path, .data = content, .stored = true});
  fs::create_directories(service().www_dir() / "client");
  write_zip(service().www_dir() / "client/altered.zip", entries);
  const auto bytes = read_text(service().www_dir() / "client/altered.zip");
  // The digest is that of the file as served, so the check after the download passes and the
  // failure can come only from unpacking.
  use_catalogue(game_entry("1.0", {service().url("/client/altered.zip"), sha256_of(bytes), bytes.size()}));

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.error->kind(), ErrorKind::Io);
  EXPECT_NE(reply.error->message().find("CRC"), std::string::npos) << reply.error->message();
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "verifying", "unpacking", "failed"}));
  EXPECT_FALSE(fs::exists(root() / "brakka.staging"));
  EXPECT_FALSE(fs::exists(root() / "brakka"));
}

TEST_F(DownloadGame, DownloadStartRemovesOtherVersionsOfTheGameAndResumesItsOwn) {
  start();
  auto full = publish_package("outdated-full.zip", game_files("1.0"));
  auto beta = game_entry("0.9", full);
  // This id begins with "brakka-", just like the part files of the game being installed, so
  // matching names by that prefix alone would delete the other game's download.
  beta["id"] = "brakka-beta";
  const Json catalogue{{"schema_version", 1}, {"games", Json::array({game_entry("1.0", full), beta})}};
  ASSERT_TRUE(service().set_catalogue(catalogue));
  core.app->patcher->store_current_catalogue(*parse_manifest(catalogue.dump()));
  const auto downloads = root() / ".downloads";
  for (const char* name : {"brakka-0.9.zip.part", "brakka-0.9.zip.part.chunks", "brakka-0.8-patch.zip.part",
                           "brakka-beta-0.9.zip.part"})
    write_text(downloads / name, "left over");
  const auto bytes = read_text(service().www_dir() / "client/outdated-full.zip");
  // A true first half of the package, so that the resumed file as a whole can still match the
  // catalogue's digest.
  write_text(downloads / "brakka-1.0.zip.part", bytes.substr(0, bytes.size() / 2));

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(downloads)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"brakka-beta-0.9.zip.part"});  // the other game's stays
  std::vector<std::string> ranges;
  for (const auto& r : service().requests())
    if (r.path == "/client/outdated-full.zip") ranges.push_back(r.range.value_or(""));
  // Expects exactly one request, starting where the half file ends: with a package of 1001 bytes,
  // "bytes=500-". A request without a range would show up as an empty string and fail the
  // comparison.
  EXPECT_EQ(ranges, std::vector<std::string>{fmt::format("bytes={}-", bytes.size() / 2)});
}

TEST_F(DownloadGame, DownloadsFolderThatCannotBeCreatedIsNamed) {
  start();
  use_catalogue(game_entry("1.0", publish_package("blocked-full.zip", game_files("1.0"))));
  // A regular file occupies the path, so no directory can be made there, whatever rights the test
  // runs with.
  write_text(root() / ".downloads", "a file where the folder goes");
  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_TRUE(reply.error->is(ErrorKind::Io));
  EXPECT_TRUE(reply.error->message().starts_with((root() / ".downloads").string() + ": ")) << reply.error->message();
}

TEST_F(DownloadGame, TooLittleFreeSpaceFailsBeforeDownloading) {
  start(std::make_shared<FixedDiskSpace>(300u << 20));
  auto full = publish_package("space-full.zip", game_files("1.0"));
  auto game = game_entry("1.0", full);
  // The published package is tiny; the 8 GiB stand only in the catalogue, so the space check has
  // to go by that figure. The 64-bit type is needed because 8 shifted by 30 does not fit in an
  // int.
  game["archive_size"] = uint64_t{8} << 30;
  use_catalogue(game);
  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  // The message counts in units of 2^30 bytes: 300 MiB free is 300 / 1024, shown as 0.29. The 8.25
  // required is the archive size plus a quarter of a unit.
  EXPECT_EQ(reply.error->message(),
            "Insufficient disk space on target drive (0.29 GB free, 8.25 GB required). Free up disk space or choose "
            "another folder in Settings.");
  EXPECT_EQ(phases(), (Phases{"verifying", "failed"}));
  EXPECT_EQ(requests_under("/client/"), 0u);
}

TEST_F(DownloadGame, OverlayOntoARunningGameFailsAndSaysSo) {
  start();
  write_files(root() / "brakka", game_files("1.0"));
  ASSERT_TRUE(write_install_record(root() / "brakka", {"brakka", "1.0", "Brakka.exe", 1}));
  // Has to outlive the command: Linux refuses to open a running executable for writing with
  // ETXTBSY, whose text ends the expected message.
  RunningProgram game_process(root() / "brakka/client/x64/brk64.exe");
  auto full = publish_package("running-full.zip", game_files("1.1"));
  auto patch = publish_package("running-patch.zip", {{"client/x64/brk64.exe", "brk64 1.1"}});
  auto game = game_entry("1.1", full);
  game["patch_url"] = patch.url;
  game["patch_hash"] = patch.sha256;
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.error->message(), "Could not update existing install (is the game running?): Text file busy");
  auto states = core.events->payloads("patch-state");
  EXPECT_EQ(states.back()["phase"], "failed");
  EXPECT_EQ(states.back()["error"], reply.error->message());
  // Files before the busy one may already be new: the folder no longer claims the old version.
  EXPECT_FALSE(read_install_record(root() / "brakka"));
}

TEST_F(DownloadGame, RefusesWithoutCatalogueOrGameAndWhileAJobRuns) {
  start();
  EXPECT_EQ(download_game().error->message(), "Game manifest is not loaded. Call patcher_get_manifest first.");
  auto full = publish_package("refuse-full.zip", game_files("1.0"));
  auto game = game_entry("1.0", full);
  game["id"] = "other";
  use_catalogue(game);
  EXPECT_EQ(download_game().error->message(), "Game 'brakka' not found in manifest");
  game["id"] = "brakka";
  use_catalogue(game);
  // Takes the game's job slot by hand, in place of a real install in progress, and holds it while
  // the command is called.
  auto held = core.app->patcher->jobs().register_job("brakka");
  ASSERT_TRUE(held);
  EXPECT_EQ(download_game().error->message(), "This game is already being installed.");
  // All three refusals come before the first phase, so a listener sees no patch-state event for
  // them, not even a failed one.
  EXPECT_TRUE(phases().empty());
}

}  // namespace
}  // namespace kivo::testing
