/*
 * Checks when verify_game_files answers true, meaning the game needs a download, and what it
 * leaves behind. With a file list in the catalogue the digests decide, either remembered ones from
 * a cache file or freshly read ones; without a list the install record, the offered patch and the
 * presence of core files decide. Each test fills the folder, sets the catalogue and then asks,
 * often several times in a row, so the record and the cache carry over from one answer to the
 * next.
 */
#include <thread>

#include "integration/install/install_fixture.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

class VerifyGameFiles : public InstallServiceTest {
 protected:
  void SetUp() override {
    InstallServiceTest::SetUp();
    start();
    full = publish_package("verify-full.zip", game_files("1.1"));
  }
  // The answer of verify_game_files, failing the test on an error reply.
  bool answer(bool force_repair) {
    // Uses EXPECT because ASSERT cannot return from a function with a result. A reply without a
    // boolean reads as false.
    auto reply = verify(force_repair);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
    return reply.value.is_boolean() && reply.value.get<bool>();
  }
  fs::path folder() const { return root() / "brakka"; }
  Package full;
};

TEST_F(VerifyGameFiles, NotInstalledAnswersTheRepairFlag) {
  use_catalogue(game_entry("1.1", full));
  EXPECT_FALSE(answer(false));
  EXPECT_TRUE(answer(true));
  // The phases of both calls add up: one "done" each and no "verifying", as there is nothing to
  // check.
  EXPECT_EQ(phases(), (std::vector<std::string>{"done", "done"}));
}

TEST_F(VerifyGameFiles, FileListDecidesByDigest) {
  auto files = game_files("1.1");
  write_files(folder(), files);
  auto game = game_entry("1.1", full);
  game["files"] = file_list(files);
  use_catalogue(game);

  EXPECT_FALSE(answer(false));  // complete and current: a record is written
  ASSERT_TRUE(read_install_record(folder()));
  EXPECT_EQ(read_install_record(folder())->version, "1.1");
  EXPECT_EQ(phases(), (std::vector<std::string>{"verifying", "done"}));
  EXPECT_EQ(core.events->payloads("verify-progress").back()["current_file"], "Verification complete");

  // Without this the record written by the first check would still be there, and the last
  // expectation could not show that a damaged folder gets none.
  fs::remove(folder() / ".kivo-install.json");
  write_text(folder() / "client/rudy.dat", "rudy 1.1 damaged");
  EXPECT_TRUE(answer(false));
  EXPECT_FALSE(read_install_record(folder()));
}

TEST_F(VerifyGameFiles, AutomaticCheckTrustsRememberedDigestsRepairReadsEverything) {
  auto files = game_files("1.1");
  write_files(folder(), files);
  auto game = game_entry("1.1", full);
  game["files"] = file_list(files);
  use_catalogue(game);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the (shrunk) settle window of new files

  ASSERT_FALSE(answer(false));
  // The cache is one JSON file per game id, and it names the folder its digests belong to.
  const fs::path cache = *core.app->folders.app_local() / "file_digests_brakka.json";
  Json remembered = Json::parse(read_text(cache));
  EXPECT_EQ(remembered["install_folder"], folder().string());
  ASSERT_EQ(remembered["files"].size(), files.size());
  // A remembered digest that disagrees with the file: only a check that trusts the cache sees it.
  remembered["files"][0]["sha256"] = std::string(64, '0');
  write_text(cache, remembered.dump());
  // The automatic check believes the zeroed digest and reports a mismatch. The repair reads the
  // intact files, answers false and puts the right digest back, so the next automatic check
  // answers false too.
  EXPECT_TRUE(answer(false));
  EXPECT_FALSE(answer(true));
  EXPECT_FALSE(answer(false));
  EXPECT_EQ(core.events->payloads("verify-progress").back()["percentage"], 100.0);
}

TEST_F(VerifyGameFiles, AnUpToDatePerFileUpdateLeavesItsDigestsForTheNextCheck) {
  auto files = game_files("1.1");
  write_files(folder(), files);
  auto game = game_entry("1.1", full);
  game["files"] = file_list(files);
  use_catalogue(game);
  // The same wait as above, since all files are expected in the cache after the job.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The folder already matches the list, so the job has only digests to work out, and these must
  // land in the cache that the check reads.
  ASSERT_EQ(download_game().kind, CommandReply::Kind::Value);
  const fs::path cache = *core.app->folders.app_local() / "file_digests_brakka.json";
  Json remembered = Json::parse(read_text(cache));
  ASSERT_EQ(remembered["files"].size(), files.size());
  remembered["files"][0]["sha256"] = std::string(64, '0');  // only a check that reads no file misses this
  write_text(cache, remembered.dump());
  EXPECT_TRUE(answer(false));
}

TEST_F(VerifyGameFiles, WithoutFileListTheRecordAndPatchDecide) {
  write_files(folder(), game_files("1.0"));
  // The rest of the core files that a client folder requires.
  write_files(folder(), {{"client/x64/d3d9.dll", "d3d9"}, {"client/x64/d3d9.dll.compat_bak", "d3d9"},
                         {"client/assets.npk", "a"}, {"client/script.npk", "s"},
                         {"core/client/lobby_hook.py.sealed", "l"}});
  // Only the offer of a patch matters to the answer, so the full package serves as one.
  auto with_patch = game_entry("1.1", full);
  with_patch["patch_url"] = full.url;
  with_patch["patch_hash"] = full.sha256;

  struct Case {
    const char* name;
    std::optional<std::string> record_version;
    bool patch_offered;
    bool force_repair;
    bool expected;
    std::optional<std::string> record_after;
  };
  // The files on disk are those of 1.0 in every row, so the answers come from the record, the
  // patch and the flag, not from contents. With a patch on offer and no record, the automatic
  // check asks for a download and records nothing, while the repair button accepts the folder and
  // records 1.1.
  const Case cases[] = {
      {"record older than catalogue", "1.0", false, false, true, "1.0"},
      {"record current", "1.1", false, false, false, "1.1"},
      {"no record, patch, automatic check", std::nullopt, true, false, true, std::nullopt},
      {"no record, patch, repair button", std::nullopt, true, true, false, "1.1"},
      {"no record, no patch", std::nullopt, false, false, false, "1.1"},
  };
  for (const auto& c : cases) {
    // A row can leave a record behind, as the second does with 1.1, and the rows after it need to
    // start without one. Removing a file that does not exist is no error.
    fs::remove(folder() / ".kivo-install.json");
    if (c.record_version) {
      ASSERT_TRUE(write_install_record(folder(), {"brakka", *c.record_version, "Brakka.exe", 1}));
    }
    use_catalogue(c.patch_offered ? with_patch : game_entry("1.1", full));
    EXPECT_EQ(answer(c.force_repair), c.expected) << c.name;
    auto record = read_install_record(folder());
    EXPECT_EQ(record ? std::optional(record->version) : std::nullopt, c.record_after) << c.name;
  }
}

TEST_F(VerifyGameFiles, MissingExecutableOrEmptyCoreFileNeedsADownload) {
  use_catalogue(game_entry("1.1", full));
  write_files(folder(), game_files("1.1"));
  write_text(folder() / "client/assets.npk", "");  // required because the client folder exists
  EXPECT_TRUE(answer(false));

  fs::remove(folder() / "client/assets.npk");
  fs::remove(folder() / "Brakka.exe");
  // Even with this script in place, a folder without Brakka.exe must be reported as needing a
  // download.
  write_text(folder() / "brk_launcher.py", "loose test passes");
  EXPECT_TRUE(answer(false));
}

TEST_F(VerifyGameFiles, StepsAsideWhileAJobOfTheGameRuns) {
  write_files(folder(), game_files("1.1"));
  use_catalogue(game_entry("1.1", full));
  // Held in a local until the test ends, so the game counts as busy during the check.
  auto held = core.app->patcher->jobs().register_job("brakka");
  ASSERT_TRUE(held);
  // The repair flag alone would give true for a game that is not installed; here the running job
  // wins, and no phase is sent that could mix with its own.
  EXPECT_FALSE(answer(true));
  EXPECT_TRUE(phases().empty());
}

}  // namespace
}  // namespace kivo::testing
