/*
 * Checks the parser for the text report a starter writes line by line. Each case feeds one text,
 * finished or cut short, and compares the resulting fields, including those that must stay unset.
 * A report may be read while it grows, so an incomplete line or block yields nothing.
 */
#include "platform/linux/starter_report.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(StarterReport, ReadsWholeLinesOnly) {
  // The unfinished "started 28" could be the beginning of 288, so it must not count. The crash
  // report length is in bytes: 12 covers "Unhandled", the line break and "ex", while 40 exceeds
  // the 9 bytes present and leaves the report empty. Exit codes such as 3221225781 need the
  // unsigned type.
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
}

}  // namespace
}  // namespace kivo
