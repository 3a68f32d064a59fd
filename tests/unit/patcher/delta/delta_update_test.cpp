/*
 * Checks how a delta update picks the files to fetch and puts them in place, using real files in a
 * temporary folder. The scan tests compare an install folder with a manifest and read back the
 * list of paths and addresses. The replace tests begin where a download would have ended, with a
 * finished .part file, and follow it into the install folder. Nothing is fetched, so the addresses
 * are just compared as text. Failures are checked by their exact message as well as by what stays
 * on disk.
 */
#include "patcher/install/delta_update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_app.hpp"
#include "unit/patcher/finalize/running_program.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::sha256_of;
using testing::write_text;


// gtest builds a new fixture for each test, so a cancel flag raised in one test does not reach the
// next. dir must stay declared before install, because install is built from it and members are
// initialised in order of declaration.
struct DeltaFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path install = dir / "Brakka";
  std::atomic<bool> cancel{false};
  Tuning tuning{.delay_scale = 0.01};
  const std::string origin = "https://127.0.0.1:8443/";
};

// Backslashes count as separators and a leading slash is dropped, so the join has one slash. Each
// reserved character or non-ASCII byte is escaped by itself: ü is the two bytes C3 BC and becomes
// %C3%BC. A literal % must become %25, or a server would decode it as the start of an escape.
TEST(PerFileAddress, JoinsOriginAndPercentEncodedPathWithOneSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/client/a.dll", "client/a.dll"},
      {"b.txt", "b.txt"},
      {"client/my file.dat", "client/my%20file.dat"},
      {"client\\x64\\brk64.exe", "client/x64/brk64.exe"},
      {"data/100%#1?.pak", "data/100%25%231%3F.pak"},
      {"sounds/m\xC3\xBCsic+fx~1.ogg", "sounds/m%C3%BCsic%2Bfx~1.ogg"},
  };
  for (const auto& [path, encoded] : cases)
    EXPECT_EQ(per_file_address("https://h:1/", path), "https://h:1/downloads/client/patch/" + encoded) << path;
}

TEST_F(DeltaFixture, ScanListsMissingChangedAndEmptyFilesInOrder) {
  write_text(install / "same.txt", "same");
  // As long as "new!" and listed without a size, so just the digest can show the change.
  write_text(install / "changed.txt", "old!");
  write_text(install / "wrong_size.txt", "short");
  write_text(install / "empty.txt", "");
  // A folder standing where a file belongs is expected to be listed for fetching, like a missing
  // file.
  fs::create_directories(install / "folder.txt");
  // wrong_size.txt has the right digest, but 5 bytes on disk against 99 in the manifest are enough
  // to list it. It also carries its own address, which is used as given instead of one built from
  // the origin.
  const std::vector<ManifestFile> files = {
      {"same.txt", sha256_of("same"), 4, std::nullopt},
      {"changed.txt", sha256_of("new!"), std::nullopt, std::nullopt},
      {"wrong_size.txt", sha256_of("short"), 99, "http://127.0.0.1:9/custom"},
      {"empty.txt", sha256_of("x"), std::nullopt, std::nullopt},
      {"folder.txt", sha256_of("x"), std::nullopt, std::nullopt},
      {"client\\missing.dll", sha256_of("x"), std::nullopt, std::nullopt},
  };
  auto scan = delta_scan(files, install, origin, cancel);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->usable);
  // Path and address are joined into one string so that a single comparison covers both and their
  // order. The path keeps the manifest's backslash, while the address has forward slashes.
  std::vector<std::string> fetched;
  for (const auto& item : scan->items) fetched.push_back(item.path + " <- " + item.fetch_address);
  EXPECT_EQ(fetched, (std::vector<std::string>{
                         "changed.txt <- https://127.0.0.1:8443/downloads/client/patch/changed.txt",
                         "wrong_size.txt <- http://127.0.0.1:9/custom",
                         "empty.txt <- https://127.0.0.1:8443/downloads/client/patch/empty.txt",
                         "folder.txt <- https://127.0.0.1:8443/downloads/client/patch/folder.txt",
                         "client\\missing.dll <- https://127.0.0.1:8443/downloads/client/patch/client/missing.dll",
                     }));
}

TEST_F(DeltaFixture, ScanMarksUnusableAddressesAndHonoursCancel) {
  const std::vector<ManifestFile> files = {{"a.dll", sha256_of("a"), std::nullopt, "ftp://127.0.0.1/a.dll"},
                                           {"b.dll", sha256_of("b"), std::nullopt, std::nullopt}};
  auto scan = delta_scan(files, install, origin, cancel);
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->usable);
  EXPECT_EQ(scan->first_unusable, "a.dll");
  ASSERT_EQ(scan->items.size(), 1u);
  EXPECT_EQ(scan->items[0].path, "b.dll");
  cancel = true;
  EXPECT_EQ(delta_scan(files, install, origin, cancel).error().kind(), ErrorKind::Cancelled);
}

TEST_F(DeltaFixture, ReplaceMovesANewFileAndCopiesOverAnOldOne) {
  // install/client does not exist yet, so the replacement has to create the folder as well.
  write_text(dir / "d1.part", "fresh");
  ASSERT_TRUE(replace_delta_file(dir / "d1.part", install / "client/new.dll", sha256_of("fresh"), "client/new.dll",
                                 cancel, tuning));
  EXPECT_EQ(read_text(install / "client/new.dll"), "fresh");
  EXPECT_FALSE(fs::exists(dir / "d1.part"));

  // The old text is longer than "NEW", so a copy that failed to cut the file down would leave a
  // visible tail.
  write_text(install / "old.dll", "old content");
  write_text(dir / "d2.part", "NEW");
  ASSERT_TRUE(replace_delta_file(dir / "d2.part", install / "old.dll", sha256_of("NEW"), "old.dll", cancel, tuning));
  EXPECT_EQ(read_text(install / "old.dll"), "NEW");
  EXPECT_FALSE(fs::exists(dir / "d2.part"));
}

// A wrong digest must be noticed before the target is touched: the old file keeps its text and the
// part file stays.
TEST_F(DeltaFixture, ReplaceRefusesAWrongDigestAndReportsALockedTarget) {
  write_text(install / "old.dll", "old");
  write_text(dir / "d1.part", "other version");
  auto mismatch = replace_delta_file(dir / "d1.part", install / "old.dll", sha256_of("NEW"), "old.dll", cancel, tuning);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "Integrity check failed: Delta file 'old.dll' hash mismatch");
  EXPECT_TRUE(fs::exists(dir / "d1.part"));
  EXPECT_EQ(read_text(install / "old.dll"), "old");

  // Linux refuses to open a running program for writing with ETXTBSY. The digest given below is
  // right, so the busy target is the reason for the failure.
  testing::RunningProgram game(install / "brk64.exe");
  write_text(dir / "d2.part", "NEW");
  auto locked = replace_delta_file(dir / "d2.part", install / "brk64.exe", sha256_of("NEW"), "brk64.exe", cancel, tuning);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(locked.error().message(),
            fmt::format("Could not update '{}' (Text file busy). Close Brakka (or background voice process) and run "
                        "Kivo Client as Administrator.",
                        (install / "brk64.exe").string()));
}

// Gives the permission bits with setuid, setgid and sticky, or 0 when stat fails. No case expects
// 0, so a missing file fails the comparison.
mode_t mode_of(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(DeltaFixture, ReplacedFilesKeepTheirModeAndNewProgramsBecomeExecutable) {
  struct Case {
    std::string name, content;
    std::optional<mode_t> installed;  // nothing: a new file
    mode_t expected;
  };
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape. The zero bytes come from the counting constructor, since a literal would end at the
  // first one.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(64, '\0');
  // With an installed file its own mode counts; without one the content decides. A new part file
  // has 0640, and an ELF or #! start adds execute where there is read, giving 0750. The one-byte
  // "tiny" is too short for either mark and stays 0640.
  const std::vector<Case> cases = {
      {"brk64", elf, 0755, 0755},
      {"start.sh", "#!/bin/sh\necho new\n", 0750, 0750},
      {"notes.txt", "text", 0600, 0600},
      {"locked.cfg", "text", 0444, 0644},  // a read-only file is made writable to be replaced
      {"new_tool", elf, std::nullopt, 0750},
      {"new_script", "#!/usr/bin/env python3\n", std::nullopt, 0750},
      {"new_data.pak", "PK data", std::nullopt, 0640},
      {"tiny", "#", std::nullopt, 0640},
  };
  // The umask belongs to the whole process, so it is put back after the loop. Under 027 a file
  // created with 0666 gets 0640.
  const mode_t old_mask = ::umask(027);
  for (const auto& c : cases) {
    if (c.installed) {
      write_text(install / c.name, "old " + c.name);
      // chmod ignores the umask, so the installed file has exactly the mode the case names.
      ASSERT_EQ(::chmod((install / c.name).c_str(), *c.installed), 0);
    }
    const fs::path part = dir / ("d_" + c.name + ".part");
    write_text(part, c.content);  // created through the umask, as the download engine's part files are
    EXPECT_TRUE(replace_delta_file(part, install / c.name, sha256_of(c.content), c.name, cancel, tuning)) << c.name;
    EXPECT_EQ(read_text(install / c.name), c.content) << c.name;
    EXPECT_EQ(mode_of(install / c.name), c.expected) << c.name << std::oct << " got " << mode_of(install / c.name);
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace kivo
