/*
 * Tests the file operations under an install step on real files: removing, renaming, copying one
 * file and laying one tree over another. Removal accepts a missing path, whereas copying from a
 * missing folder is an error. Errors that may pass, such as a busy or denied file, are told apart
 * from those that waiting cannot cure. Tests check the error code and then the disk, because a
 * failed operation must not have damaged the target.
 */
#include "patcher/install/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_app.hpp"
#include "unit/patcher/finalize/running_program.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A sparse file of `size` bytes whose first byte is `mark`, so big files cost no disk.
void write_sized(const fs::path& path, uint64_t size, char mark) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << mark; }
  // Growing the file this way adds zeros without writing them. The stream is already closed, so
  // its one byte is on file before the size changes.
  fs::resize_file(path, size);
}

char first_byte(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or empty file gives the end-of-file value, which matches neither 'o' nor 'n'.
  return static_cast<char>(in.get());
}

struct FileOpsFixture : ::testing::Test {
  testing::TempDir dir;
  Tuning tuning{.delay_scale = 0.01};
};

TEST_F(FileOpsFixture, RemovalsTreatMissingAsSuccess) {
  EXPECT_TRUE(remove_file_if_present(dir / "nothing"));
  EXPECT_TRUE(remove_tree_if_present(dir / "nothing"));
  write_text(dir / "tree/a/b.txt", "x");
  EXPECT_TRUE(remove_tree_if_present(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // The inner folder and the missing-path cases mark the limit of the leniency: absence is
  // success, the wrong kind of entry is not.
  fs::create_directories(dir / "folder/inner");
  EXPECT_FALSE(remove_file_if_present(dir / "folder"));  // a folder is not a file
}

// The first group can clear up once another program lets go of the file. A missing path, another
// volume, a full disk or a folder in the way stays as it is, so repeating would just lose time.
TEST_F(FileOpsFixture, RetryableErrorsAreTheBusyAndDeniedKinds) {
  for (int e : {EACCES, EPERM, EBUSY, ETXTBSY}) EXPECT_TRUE(is_retryable_file_error({e, std::generic_category()}));
  for (int e : {ENOENT, EXDEV, ENOSPC, EISDIR}) EXPECT_FALSE(is_retryable_file_error({e, std::generic_category()}));
}

TEST_F(FileOpsFixture, CopyReplacesReadOnlyTargetAndKeepsTheExecuteBit) {
  write_text(dir / "new/run.sh", "#!/bin/sh\necho new\n");
  ::chmod((dir / "new/run.sh").c_str(), 0755);
  // Longer than the replacement, so leftover bytes would show, and made read-only next, so it
  // cannot simply be opened for writing by an ordinary user.
  write_text(dir / "old/run.sh", "old content that is longer than the new one");
  ::chmod((dir / "old/run.sh").c_str(), 0444);
  ASSERT_TRUE(copy_file_with_retry(dir / "new/run.sh", dir / "old/run.sh", tuning));
  EXPECT_EQ(read_text(dir / "old/run.sh"), "#!/bin/sh\necho new\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "old/run.sh").c_str(), &info), 0);
  // The mode comes from the source, 0755, not from the old 0444. replace_delta_file differs here:
  // it keeps the installed file's mode.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(FileOpsFixture, CopyOntoARunningProgramFailsBusyAfterItsRetries) {
  testing::RunningProgram game(dir / "install/game.bin");
  write_text(dir / "staging/game.bin", "new build");
  auto copied = copy_file_with_retry(dir / "staging/game.bin", dir / "install/game.bin", tuning);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().value(), ETXTBSY);
  // The new content has 9 bytes, so a size above 1000 shows that the program was neither cut short
  // nor overwritten.
  EXPECT_GT(fs::file_size(dir / "install/game.bin"), 1000u);  // the running program is intact
}

TEST_F(FileOpsFixture, RenameReplacesFilesAndFailsAtOnceOnOtherErrors) {
  write_text(dir / "a", "a");
  write_text(dir / "b", "b");
  ASSERT_TRUE(rename_with_retry(dir / "a", dir / "b", tuning));
  EXPECT_EQ(read_text(dir / "b"), "a");
  // "a" was moved away above, so the source is missing and ENOENT comes back.
  auto missing = rename_with_retry(dir / "a", dir / "c", tuning);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST_F(FileOpsFixture, OverlaySkipsLargeSameSizeFilesUnlessForced) {
  constexpr uint64_t kLarge = 40u << 20;
  struct Case {
    const char* name;
    uint64_t source_size, installed_size;
    bool forced;
    char expected_first_byte;
  };
  // A file is skipped when it has at least 33554432 bytes, the sizes agree and nothing forces the
  // copy. 'o' means the installed file was left alone, 'n' that it was replaced. One byte below
  // the limit is copied even at the same size, and one byte of difference is enough for a large
  // file.
  const Case cases[] = {
      {"large same size", kLarge, kLarge, false, 'o'},
      {"large same size forced", kLarge, kLarge, true, 'n'},
      {"exactly 32 MiB same size", 33554432, 33554432, false, 'o'},
      {"just under 32 MiB same size", 33554431, 33554431, false, 'n'},
      {"large other size", kLarge, kLarge + 1, false, 'n'},
  };
  for (const auto& c : cases) {
    // Both trees start afresh, or the 'n' written by one case could pass for the result of the
    // next.
    fs::remove_all(dir / "from");
    fs::remove_all(dir / "to");
    write_sized(dir / "from/client/assets.npk", c.source_size, 'n');
    write_sized(dir / "to/client/assets.npk", c.installed_size, 'o');
    // No source holds this file, so it must survive: the copy adds and replaces but does not
    // delete.
    write_text(dir / "to/user.cfg", "kept");
    ASSERT_TRUE(copy_tree(dir / "from", dir / "to", c.forced, tuning)) << c.name;
    EXPECT_EQ(first_byte(dir / "to/client/assets.npk"), c.expected_first_byte) << c.name;
    EXPECT_EQ(read_text(dir / "to/user.cfg"), "kept") << c.name;
  }
}

TEST_F(FileOpsFixture, CopyTreeCreatesNestedFoldersAndStopsAtTheFirstFailure) {
  write_text(dir / "from/a/b/c.txt", "c");
  write_text(dir / "from/top.txt", "t");
  ASSERT_TRUE(copy_tree(dir / "from", dir / "to/deep", false, tuning));
  EXPECT_EQ(read_text(dir / "to/deep/a/b/c.txt"), "c");
  EXPECT_EQ(read_text(dir / "to/deep/top.txt"), "t");

  // The inner folder keeps top.txt from being an empty folder that could be swapped for a file.
  fs::create_directories(dir / "blocked/top.txt/inner");  // a folder where a file must go
  auto copied = copy_tree(dir / "from", dir / "blocked", false, tuning);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().value(), EISDIR);
  EXPECT_FALSE(copy_tree(dir / "no-such-folder", dir / "x", false, tuning));
}

}  // namespace
}  // namespace kivo
