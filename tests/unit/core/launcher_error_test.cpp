/*
 * Checks what a LauncherError shows to the outside: its kind string, its display text, its JSON
 * form and, for I/O errors, the errno. A table holds one error per row next to the texts it must
 * give, so a changed kind or prefix fails the matching row.
 */
#include "core/launcher_error.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(LauncherError, EveryVariantHasItsKindAndDisplayText) {
  struct Case {
    LauncherError error;
    const char* kind;
    const char* message;
  };
  // Some factories wrap the given text, as integrity("x") gives "Integrity check failed: x" and
  // api(503, "down") also works in the number. Others, such as validation and shell, must pass it
  // on unchanged.
  const Case cases[] = {
      {LauncherError::invalid_credentials(), "invalidCredentials", "Incorrect username or password."},
      {LauncherError::unauthorized(), "unauthorized", "Your session has expired. Please sign in again."},
      {LauncherError::validation("bad"), "validation", "bad"},
      {LauncherError::not_found("gone"), "notFound", "gone"},
      {LauncherError::conflict("busy"), "conflict", "busy"},
      {LauncherError::cancelled(), "cancelled", "Cancelled."},
      {LauncherError::integrity("x"), "integrity", "Integrity check failed: x"},
      {LauncherError::network(), "network",
       "Could not reach the server. Check your internet connection and try again."},
      {LauncherError::api(503, "down"), "api", "Server error (503): down"},
      {LauncherError::http("tls"), "http", "Unexpected response from server: tls"},
      {LauncherError::storage("disk"), "storage", "Local storage error: disk"},
      {LauncherError::zip("bad zip"), "zip", "Archive error: bad zip"},
      {LauncherError::io_errno(ENOENT), "io", "No such file or directory"},
      {LauncherError::json("eof"), "json", "eof"},
      {LauncherError::shell("no folder"), "shell", "no folder"},
      {LauncherError::other("odd"), "other", "odd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_string(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // Comparing the dumped text also fixes the member order: kind first, then message.
    EXPECT_EQ(c.error.to_json().dump(), Json({{"kind", c.kind}, {"message", c.message}}).dump());
  }
}

TEST(LauncherError, IoKeepsTheErrnoForRetryDecisions) {
  EXPECT_EQ(LauncherError::io_errno(ETXTBSY).os_errno(), ETXTBSY);
  // The generic code for permission_denied has the value EACCES, so both ways to build an I/O
  // error must give back a plain errno.
  EXPECT_EQ(LauncherError::io(std::make_error_code(std::errc::permission_denied)).os_errno(), EACCES);
}

}  // namespace
}  // namespace kivo
