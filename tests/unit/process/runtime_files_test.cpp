/*
 * Checks how a game's end is explained and which leftover files count as cache. The log tests
 * plant files in a temporary game folder and compare the whole gathered text, so section order,
 * headers and blank lines are all fixed. The cache test scans one tree twice, first counting and
 * then deleting. The last table needs no folder: it feeds exit codes, signals and run times to
 * classify_end.
 */
#include <gtest/gtest.h>

#include "process/cache_scan.hpp"
#include "process/crash_logs.hpp"
#include "process/exit_classification.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

// Both ends are included, lines end in CRLF, and blank_between follows each line, the last one
// too.
std::string numbered_lines(int from, int to, const std::string& blank_between = "") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\r\n" + blank_between;
  return out;
}

TEST(CrashLogs, NoLogsGiveTheFixedText) {
  testing::TempDir game;
  EXPECT_EQ(gather_crash_logs(game.path(), testing::brakka_layout()), "No recent crash log entries recorded.");
}

// Blank lines must be dropped before the last 25 are taken. The file has 60 lines, 30 of them
// blank, so cutting first would leave about 12 numbered lines instead of 6 to 30. The expected
// text also has no carriage returns.
TEST(CrashLogs, PrimaryKeepsLastTwentyFiveNonBlankLines) {
  testing::TempDir game;
  write_text(game / "client/log.txt", numbered_lines(1, 30, "   \n"));
  std::string expected = "[Log: log.txt]";
  for (int i = 6; i <= 30; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(gather_crash_logs(game.path(), testing::brakka_layout()), expected);
}

// Primary logs are tried in turn and the first with a non-blank line is the only one used, so
// log.txt is left out here. Secondary logs are then added one after another. Headers carry just
// the file name, so the two new_brk_logon.jsonl files would look alike.
TEST(CrashLogs, BlankPrimaryIsPassedOverAndSecondariesFollow) {
  testing::TempDir game;
  write_text(game / "client/logs/new_brk_logon.jsonl", "  \n\t\r\n\n");
  write_text(game / "logs/new_brk_logon.jsonl", "first\nsecond\n");
  write_text(game / "client/log.txt", "not used: an earlier primary had lines\n");
  write_text(game / "client/logs/d3d9_compat.log", numbered_lines(1, 14));
  write_text(game / "client/logs/brkhook_faults.log", "fault\n");
  std::string compat = "[Log: d3d9_compat.log]";
  // A secondary log keeps fewer lines than a primary: the last 12, so 3 to 14 out of 14.
  for (int i = 3; i <= 14; ++i) compat += "\nline " + std::to_string(i);
  EXPECT_EQ(gather_crash_logs(game.path(), testing::brakka_layout()),
            "[Log: new_brk_logon.jsonl]\nfirst\nsecond\n\n" + compat + "\n\n[Log: brkhook_faults.log]\nfault");
}

TEST(CrashLogs, NonUtf8PrimaryIsSkipped) {
  testing::TempDir game;
  // The bytes ff and fe cannot occur in UTF-8. The whole file is passed over, not repaired, and
  // the search moves on to the next primary.
  write_text(game / "client/logs/new_brk_logon.jsonl", "bad \xff\xfe bytes\n");
  write_text(game / "client/log.txt", "ok\n");
  EXPECT_EQ(gather_crash_logs(game.path(), testing::brakka_layout()), "[Log: log.txt]\nok");
}

// Wine's debugger report joins the log sections as one more section, with its line ends made plain.
TEST(CrashLogs, WineReportFollowsTheLogSections) {
  const std::string report = "Unhandled exception: page fault\r\n\r\nBacktrace:\r\n=>0 in Brakka\r\n";
  const std::string wine_section = "[Wine crash report]\nUnhandled exception: page fault\nBacktrace:\n=>0 in Brakka";
  testing::TempDir bare;
  // With no logs the report stands alone and the fixed "no entries" text is not put before it;
  // that text returns only when the report is empty too. The blank line inside the report is
  // dropped.
  EXPECT_EQ(crash_log_tail(bare.path(), testing::brakka_layout(), report), wine_section);
  EXPECT_EQ(crash_log_tail(bare.path(), testing::brakka_layout(), ""), "No recent crash log entries recorded.");
  testing::TempDir logged;
  write_text(logged / "client/log.txt", "renderer init failed\n");
  EXPECT_EQ(crash_log_tail(logged.path(), testing::brakka_layout(), report), "[Log: log.txt]\nrenderer init failed\n\n" + wine_section);
}

TEST(CacheScan, CountsMatchingDirectFilesAndDeletesExactlyThose) {
  testing::TempDir game;
  // A file counts by its folder and extension together, and a.LOG shows that the extension's case
  // does not matter.
  const std::map<std::string, size_t> matching = {
      {"client/logs/a.LOG", 10}, {"logs/b.jsonl", 20}, {"client/x64/crash.dmp", 30},
      {"client/x64/d3d9.dxvk-cache", 40}, {"client/Documents/shader_cache/s.tmp", 50},
      {"client/Documents/cache/c.mdmp", 60}, {"__pycache__/m.pyc", 70}};
  // Each of these misses on one point: .dll is no cache extension, .tmp counts in shader_cache but
  // not in x64, deep.log sits one folder too low, .txt is not a log extension, and client/other is
  // not scanned.
  const char* kept[] = {"client/x64/d3d9.dll", "client/x64/old.tmp", "client/logs/nested/deep.log", "logs/readme.txt",
                        "client/other/x.log"};
  for (const auto& [file, size] : matching) write_text(game / file, std::string(size, 'x'));
  for (auto file : kept) write_text(game / file, "keep");

  // False only counts: 10 + 20 + 30 + 40 + 50 + 60 + 70 = 280 bytes. The deleting pass must find
  // the same seven files, which also proves that counting removed nothing.
  auto counted = scan_cache(game.path(), testing::brakka_layout(), false);
  EXPECT_EQ(counted.files, 7u);
  EXPECT_EQ(counted.bytes, 280u);
  auto deleted = scan_cache(game.path(), testing::brakka_layout(), true);
  EXPECT_EQ(deleted.files, counted.files);
  EXPECT_EQ(deleted.bytes, counted.bytes);
  for (const auto& [file, size] : matching) EXPECT_FALSE(fs::exists(game / file)) << file;
  for (auto file : kept) EXPECT_TRUE(fs::exists(game / file)) << file;
  EXPECT_EQ(scan_cache(game.path(), testing::brakka_layout(), true).files, 0u);
}

TEST(ExitClassification, Table) {
  // The code does not fit a positive int32_t, so the cast keeps its bits and gives the negative
  // number checked at the end of the test.
  constexpr int32_t av = static_cast<int32_t>(0xC0000005u);
  struct Case {
    GameExit exit;
    uint64_t secs;
    bool crashed;
    // Just the beginning of the summary, as longer advice may follow it.
    std::string summary_start;
  } cases[] = {
      {{0, 0}, 1, false, ""},
      {{1, 0}, 3600, true, "Game process exited unexpectedly after 3600s (exit code 1). If you experienced"},
      {{av, 0}, 100, true, "Game crashed with Access Violation (0xC0000005)."},
      {{static_cast<int32_t>(0xC0000135u), 0}, 100, true, "Game exited with 0xC0000135 (Missing Visual C++"},
      {{-5, 0}, 2, true, "Game process exited unexpectedly after 2s (exit code -5)."},
      {{std::nullopt, SIGTERM}, 8, false, ""},
      {{std::nullopt, SIGKILL}, 7, true, "Game process terminated unexpectedly after 7s."},
      {{std::nullopt, SIGSEGV}, 600, true, "Game crashed with signal 11 (SIGSEGV) after 600s."},
      {{std::nullopt, SIGABRT}, 1, true, "Game crashed with signal 6 (SIGABRT) after 1s."},
  };
  // A non-zero exit code is a crash even after an hour, and so is SIGKILL, while SIGTERM counts as
  // an ordinary end.
  for (const auto& c : cases) {
    auto verdict = classify_end(c.exit, c.secs);
    EXPECT_EQ(verdict.crashed, c.crashed) << c.summary_start;
    EXPECT_TRUE(verdict.summary.starts_with(c.summary_start)) << verdict.summary;
    // Any text starts with an empty string, so the prefix check above proves nothing for ordinary
    // ends; they need this exact comparison.
    if (!c.crashed) {
      EXPECT_EQ(verdict.summary, "");
    }
  }
  EXPECT_EQ(av, -1073741819);
}

}  // namespace
}  // namespace kivo
