#include "patcher/install/finalize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "patcher/install/install_location.hpp"
#include "support/test_app.hpp"
#include "unit/patcher/finalize/running_program.hpp"
#include "unit/patcher/finalize/scoped_user_folders.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The files that make a folder a complete install.
void write_game(const fs::path& folder, const std::string& marker) {
  // The marker ends each file's text, so a test can tell whether a file came from the old install
  // or the new build.
  write_text(folder / "Brakka.exe", "exe " + marker);
  write_text(folder / "client/x64/brk64.exe", "brk64 " + marker);
  write_text(folder / "client/x64/version.dll", "dll " + marker);
  write_text(folder / "core/client/battle_hook.py.sealed", "hook " + marker);
}

struct FinalizeFixture : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedUserFolders user_folders{dir.path()};
  fs::path root = dir / "games";
  Tuning tuning{.delay_scale = 0.01};
  FinalizeRequest request{root, testing::brakka_layout(), "1.4.7", "Brakka.exe", std::nullopt};
};

TEST_F(FinalizeFixture, FreshInstallMovesTheGameRootIntoPlace) {
  // The game sits one folder deeper than the staging folder, as in an archive with a single top
  // folder. Finalize must find that level, so that Brakka.exe lands directly in brakka.
  write_game(root / "brakka.staging/Brakka-client-1.4.7", "new");
  write_text(root / "brakka.old/stale.txt", "stale");
  ASSERT_TRUE(finalize_install(request, tuning));
  EXPECT_EQ(read_text(root / "brakka/Brakka.exe"), "exe new");
  auto record = read_install_record(root / "brakka");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->game_id, "brakka");
  EXPECT_EQ(record->version, "1.4.7");
  EXPECT_EQ(record->exe_path, "Brakka.exe");
  EXPECT_GT(record->installed_at, 0u);
  EXPECT_FALSE(fs::exists(root / "brakka.staging"));
  EXPECT_FALSE(fs::exists(root / "brakka.old"));
}

TEST_F(FinalizeFixture, FreshInstallOnAnotherVolumeIsCopied) {
  struct stat here {}, there {};
  // Different device numbers mean that a rename between the two places fails with EXDEV, which is
  // what forces the copy.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second volume at /dev/shm";
  testing::TempDir unused;  // just for a unique name
  const fs::path target = fs::path("/dev/shm") / unused.path().filename() / "Brakka";
  write_game(root / "brakka.staging", "new");
  request.target = target;
  auto finalized = finalize_install(request, tuning);
  std::error_code ec;
  // The results are read before the target is deleted and asserted afterwards. A failed ASSERT
  // leaves the test at once, and the folder in /dev/shm is outside what TempDir cleans up.
  const bool has_exe = fs::exists(target / "Brakka.exe"), has_record = read_install_record(target).has_value();
  fs::remove_all(target.parent_path(), ec);
  ASSERT_TRUE(finalized) << finalized.error().message();
  EXPECT_TRUE(has_exe);
  EXPECT_TRUE(has_record);
  EXPECT_FALSE(fs::exists(root / "brakka.staging"));
}

TEST_F(FinalizeFixture, ACopyCutShortLeavesNoRecordAndTheNextFinalizeCompletesIt) {
  // The games root on another volume forces the copy. /dev/shm lists the newest entries first, so a
  // record written into the staging tree before the copy would be copied ahead of every game file.
  struct stat here {}, there {};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second volume at /dev/shm";
  testing::TempDir unused;  // just for a unique name
  const fs::path shm_root = fs::path("/dev/shm") / unused.path().filename();
  // Staging follows games_root onto /dev/shm while the target stays in the temporary folder, so
  // the two are on different volumes.
  request.games_root = shm_root;
  request.target = dir / "Brakka";
  const fs::path staging = shm_root / "brakka.staging";
  fs::create_directories(staging);
  // A file that cannot be read stops the copy part-way, as a killed launcher would.
  fs::create_symlink(staging / "missing", staging / "zz_unreadable.dat");
  write_game(staging, "new");

  auto cut_short = finalize_install(request, tuning);
  // Must be looked at now, because the second finalize writes a record. A record here would make a
  // half-copied folder pass for a complete install.
  const bool had_record = fs::exists(install_record_file(dir / "Brakka"));
  // With the dangling link gone, the same request runs again on the same staging folder. It must
  // fill in what the first run left out, even though the target folder may already exist.
  fs::remove(staging / "zz_unreadable.dat");
  auto completed = finalize_install(request, tuning);
  std::error_code ec;
  fs::remove_all(shm_root, ec);

  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().kind(), ErrorKind::Conflict);
  EXPECT_FALSE(had_record);
  ASSERT_TRUE(completed) << completed.error().message();
  EXPECT_EQ(read_text(dir / "Brakka/client/x64/version.dll"), "dll new");
  ASSERT_TRUE(read_install_record(dir / "Brakka"));
  EXPECT_EQ(read_install_record(dir / "Brakka")->version, "1.4.7");
}

TEST_F(FinalizeFixture, ExistingInstallIsOverlaidAndRecorded) {
  write_game(root / "Brakka", "old");
  write_text(root / "Brakka/user.cfg", "mine");
  ::chmod((root / "Brakka/client/x64/version.dll").c_str(), 0444);
  // Staging holds just two files, so the rest of the old install, user.cfg included, has to stay.
  // version.dll was made read-only above and must be replaced all the same.
  write_text(root / "brakka.staging/client/x64/version.dll", "dll new");
  write_text(root / "brakka.staging/Brakka.exe", "exe new");
  // The target differs from the id in case, but staging is still found under "brakka".
  request.target = root / "Brakka";
  ASSERT_TRUE(finalize_install(request, tuning));
  EXPECT_EQ(read_text(root / "Brakka/client/x64/version.dll"), "dll new");
  EXPECT_EQ(read_text(root / "Brakka/Brakka.exe"), "exe new");
  EXPECT_EQ(read_text(root / "Brakka/user.cfg"), "mine");
  ASSERT_TRUE(read_install_record(root / "Brakka"));
  EXPECT_EQ(read_install_record(root / "Brakka")->version, "1.4.7");
  EXPECT_FALSE(fs::exists(root / "brakka.staging"));
}

TEST_F(FinalizeFixture, OverlayOntoARunningGameFailsAndKeepsTheStaging) {
  write_game(root / "brakka", "old");
  testing::RunningProgram game(root / "brakka/client/x64/brk64.exe");
  // The only staged file is the one that is running, so the overlay cannot succeed in part.
  write_text(root / "brakka.staging/client/x64/brk64.exe", "brk64 new");
  auto finalized = finalize_install(request, tuning);
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(finalized.error().message(), "Could not update existing install (is the game running?): Text file busy");
  // The staged build is still needed for another try after the game is closed.
  EXPECT_TRUE(fs::exists(root / "brakka.staging/client/x64/brk64.exe"));
  EXPECT_FALSE(read_install_record(root / "brakka"));
}

}  // namespace
}  // namespace kivo
