#include "platform/linux/starter_report.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {

TEST(StarterReport, ReadsWholeLinesOnly) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<uint32_t> pid;
    std::optional<std::string> failure;
    std::string crash_report;
    std::optional<uint32_t> exit_code;
    bool gone;
  } cases[] = {
      {"nothing yet", "", std::nullopt, std::nullopt, "", std::nullopt, false},
      {"a line still being written", "started 28", std::nullopt, std::nullopt, "", std::nullopt, false},
      {"started", "started 288 134417393791881780\n", 288, std::nullopt, "", std::nullopt, false},
      {"the full exit code", "started 8 1\nexited 3221225781\n", 8, std::nullopt, "", 3221225781u, false},
      {"crash report before the end", "started 8 1\ncrash-report 12\nUnhandled\nex\nexited 3221225477\n", 8,
       std::nullopt, "Unhandled\nex", 3221225477u, false},
      {"crash report cut short", "started 8 1\ncrash-report 40\nUnhandled", 8, std::nullopt, "", std::nullopt, false},
      {"not started", "failed 193 Bad EXE format for the program.\n", std::nullopt,
       "Bad EXE format for the program.", "", std::nullopt, false},
      {"waiting again, too late", "gone\n", std::nullopt, std::nullopt, "", std::nullopt, true},
      {"garbled numbers", "started x 1\nexited -5\n", std::nullopt, std::nullopt, "", std::nullopt, false},
      // Lengths written by someone else: one that would wrap, one that would take in the starter's exit
      // line, one whose bytes are not followed by a line end.
      {"a length that would wrap", "started 8 1\ncrash-report 18446744073709551615\nexited 3\n", 8, std::nullopt, "", 3u,
       false},
      {"a length over the exit line", "started 8 1\ncrash-report 8\nexited 3\n", 8, std::nullopt, "", 3u, false},
      {"a length off its line end", "started 8 1\ncrash-report 2\nabc\nexited 3\n", 8, std::nullopt, "", 3u, false},
      {"the last word read from the end", "started 8 1\nexited 1\ngarbage\nexited 5\n", 8, std::nullopt, "", 5u, false},
  };
  for (const auto& c : cases) {
    const auto report = read_starter_report(c.text);
    EXPECT_EQ(report.started ? std::optional(report.started->pid) : std::nullopt, c.pid) << c.name;
    EXPECT_EQ(report.failure, c.failure) << c.name;
    EXPECT_EQ(report.crash_report, c.crash_report) << c.name;
    EXPECT_EQ(report.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(report.gone, c.gone) << c.name;
  }
  EXPECT_EQ(read_starter_report("started 288 134417393791881780\n").started->created, 134417393791881780u);
  // How the Unix process ended comes before the Windows code (a SIGKILL's status, then Wine's 0).
  const auto killed = read_starter_report("started 8 1\nunix-status 9\nexited 0\n");
  EXPECT_EQ(killed.unix_status, 9);
  EXPECT_EQ(killed.exit_code, 0u);
  EXPECT_EQ(read_starter_report("started 8 1\nunix-status nine\nexited 0\n").unix_status, std::nullopt);
}

// A game (a program of the same user) writes a huge sparse report: a crash report of 8 GiB, a line that
// never ends, or a flood of lines. Only a bounded part is read, the crash report says what was left out,
// and the starter's exit line at the end still counts.
TEST(StarterReport, AHugeReportIsReadWithinItsBounds) {
  testing::TempDir dir;
  const uint64_t huge = uint64_t{8} << 30;
  struct Case {
    std::string name;
    std::string head;
    uint64_t hole;
    std::string note;
  } cases[] = {
      {"an 8 GiB crash report", "started 8 1\ncrash-report " + std::to_string(huge) + "\nUnhandled exception:", huge - 20,
       "[8589672448 more bytes of the report were not read]"},
      {"a line without end", "started 8 1\n", huge, "[8589934593 more bytes of the report were not read]"},
      {"a flood of lines", "started 8 1\n" + std::string(10000, '\n'), 0, "[9938 more bytes of the report were not read]"},
  };
  for (const auto& c : cases) {
    const auto path = dir / "report";
    testing::write_text(path, c.head);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.head.size() + c.hole)), 0);
    const std::string end = "\nexited 3221225477\n";
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(c.head.size() + c.hole)), static_cast<ssize_t>(end.size()));
    const auto report = read_starter_report_file(fd);
    ::close(fd);
    ASSERT_TRUE(report.started) << c.name;
    EXPECT_EQ(report.exit_code, 3221225477u) << c.name;
    EXPECT_LE(report.crash_report.size(), 256u * 1024 + 100) << c.name;
    EXPECT_TRUE(report.crash_report.ends_with(c.note)) << c.name << ": " << report.crash_report.substr(0, 60);
  }
}

}  // namespace
}  // namespace kivo
