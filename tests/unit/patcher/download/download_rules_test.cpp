/*
 * Pins the rules a package download follows: reading Content-Range headers, deciding whether and
 * when to retry, wording failures, and turning byte counts into speed and progress. The functions
 * are called with plain values and made-up clock times, so nothing here touches the network or
 * sleeps.
 */
#include <gtest/gtest.h>

#include "patcher/download/download_failures.hpp"
#include "patcher/download/range_probe.hpp"
#include "patcher/download/speed_estimate.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

TEST(ContentRange, TotalIsTheUnsignedNumberAfterTheSlash) {
  struct Case {
    std::string value;
    std::optional<uint64_t> total;
  };
  // Blanks around the number and one leading plus are accepted, so "/ +42 " gives 42. A sign
  // without digits, a minus, a fraction or trailing letters give no total rather than a partial
  // number.
  const Case cases[] = {
      {"bytes 0-0/20971520", 20971520},
      {"bytes 0-0/ +42 ", 42},
      {"bytes 0-0/\t7", 7},
      {"bytes 0-0/*", std::nullopt},
      {"bytes 0-0/", std::nullopt},
      {"bytes 0-0/+", std::nullopt},
      {"bytes 0-0/-5", std::nullopt},
      {"bytes 0-0/12a", std::nullopt},
      {"bytes 0-0/1.5", std::nullopt},
      {"bytes 0-0/99999999999999999999", std::nullopt},  // beyond 64 bits
      {"bytes 0-0 20971520", std::nullopt},
      {std::string("bytes 0-0/1") + '\x7f', std::nullopt},
      {"bytes 0-0/\xc2\xa0" "12", std::nullopt},  // not visible ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

TEST(ContentRange, StartIsTheFirstByteOfTheRange) {
  struct Case {
    std::string value;
    std::optional<uint64_t> start;
  };
  const Case cases[] = {
      {"bytes 8388608-20971519/20971520", 8388608},
      {" bytes 0-9/*", 0},
      {"bytes */20971520", std::nullopt},  // an unsatisfied range has no start
      {"bytes -5/10", std::nullopt},
      {"bytes 12", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_start(c.value), c.start) << c.value;
}

TEST(RetryPolicy, DecidedByTheErrorsKind) {
  struct Case {
    LauncherError error;
    bool retryable;
  };
  // The wording cannot decide this: an incomplete download also reads "Integrity check failed",
  // yet it is retried and a checksum mismatch is not. Among the 4xx cases only 408 and 429 are
  // retried, while 500 and 599 stand for both ends of the server errors.
  const Case cases[] = {
      {LauncherError::network(), true},
      {LauncherError::http("connection reset"), true},
      {LauncherError::api(408, "x"), true},
      {LauncherError::api(429, "x"), true},
      {LauncherError::api(500, "x"), true},
      {LauncherError::api(599, "x"), true},
      {LauncherError::api(200, "x"), false},  // only the chunk workers retry a 200
      {LauncherError::api(404, "x"), false},
      {LauncherError::api(416, "x"), false},
      {download_incomplete(1, 2), true},
      {chunk_short(0, 1, 2), true},
      {chunk_overflow(0, 3, 2), true},
      {LauncherError::integrity("Checksum mismatch!"), false},
      {LauncherError::unauthorized(), false},
      {LauncherError::cancelled(), false},
      {LauncherError::io("disk full"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable(c.error), c.retryable) << c.error.message();
}

TEST(RetryPolicy, BackoffScheduleEndsAtTwelveSeconds) {
  const int expected[] = {1, 2, 3, 5, 7, 9, 12, 12, 12};
  // The count starts at zero, so the first wait is 1 second. Counts past the end of the schedule
  // keep the last value instead of reading beyond it.
  for (uint32_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(backoff_delay(n), std::chrono::seconds(expected[n])) << n;
  EXPECT_EQ(backoff_delay(1000), 12s);
}

TEST(FailureTexts, ReadAsTheUserSeesThem) {
  EXPECT_EQ(package_not_found("https://h/p.zip").message(),
            "Server error (404): Game package not found on the download server (https://h/p.zip).");
  EXPECT_EQ(unexpected_range_status(500, 0, 8388607).message(),
            "Server error (500): Unexpected HTTP 500 while fetching range 0-8388607");
  EXPECT_EQ(download_failed(416, "u").message(), "Server error (416): Download failed (HTTP 416, u).");
  EXPECT_EQ(download_incomplete(5, 9).message(),
            "Integrity check failed: download incomplete (5 of 9 bytes). Try again to resume.");
  // The arguments are the chunk's index, the bytes received and the bytes expected.
  EXPECT_EQ(chunk_overflow(2, 11, 10).message(), "Integrity check failed: download incomplete: chunk 2 overflow (11 > 10)");
  EXPECT_EQ(chunk_short(2, 9, 10).message(), "Integrity check failed: download incomplete: chunk 2 got 9 of 10 bytes");
}

TEST(SpeedEstimate, FirstRateAsMeasuredThenSmoothed) {
  auto t0 = SpeedEstimate::Clock::now();
  SpeedEstimate speed(t0, 1000);
  EXPECT_EQ(speed.update(5000, t0 + 10ms), 0.0);          // too soon, no rate yet
  EXPECT_DOUBLE_EQ(speed.update(2000, t0 + 1s), 1000.0);  // 1000 bytes in 1 s
  EXPECT_DOUBLE_EQ(speed.update(9000, t0 + 1s + 20ms), 1000.0);  // too soon: the stored rate
  // The 9000 seen too soon must not become the new base. The rate is measured from 2000 at one
  // second: 2000 bytes in 1 s, weighted 0.3, plus 0.7 of the old 1000, gives 1300.
  EXPECT_DOUBLE_EQ(speed.update(4000, t0 + 2s), 0.3 * 2000 + 0.7 * 1000);
  // The count falls from 4000 to 1000, and an unsigned subtraction would wrap to a huge rate.
  // Taken as zero, it leaves 0.7 of 1300, which is 910.
  EXPECT_DOUBLE_EQ(speed.update(1000, t0 + 3s), 0.7 * 1300);  // fewer bytes than before: instant rate 0
}

TEST(SpeedEstimate, ProgressPayloadFields) {
  auto p = progress_at(250, 1000, 125.0);
  EXPECT_DOUBLE_EQ(p.percentage, 25.0);
  // The speed is in megabits: 125 bytes are 1000 bits, or 0.001 million.
  EXPECT_DOUBLE_EQ(p.speed_mbps, 0.001);
  EXPECT_EQ(p.eta_secs, 6u);  // 750 / 125

  EXPECT_FALSE(progress_at(250, 1000, 1.0).eta_secs);  // not above 1 byte per second
  EXPECT_FALSE(progress_at(1000, 1000, 500.0).eta_secs);
  // Without a total there is nothing to measure against, so the percentage stays at zero and no
  // remaining time is given.
  auto unknown = progress_at(250, std::nullopt, 500.0);
  EXPECT_EQ(unknown.percentage, 0.0);
  EXPECT_FALSE(unknown.eta_secs);
  // More bytes than the total are capped at 100 percent instead of showing 200.
  EXPECT_DOUBLE_EQ(progress_at(2000, 1000, 0).percentage, 100.0);
}

}  // namespace
}  // namespace kivo
