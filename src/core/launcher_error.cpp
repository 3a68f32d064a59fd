/*
 * Builds the errors that carry a status or an errno, and turns an error into its kind string,
 * display text and JSON. The other two io forms end in the one taking a description and a number,
 * which alone stores the errno. Display text is worked out from kind, detail and status at each
 * call, so to_json() follows whatever message() gives.
 */
#include "core/launcher_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kivo {

LauncherError LauncherError::api(uint16_t status, std::string text) {
  LauncherError e(ErrorKind::Api, std::move(text));
  e.status_ = status;
  return e;
}

LauncherError LauncherError::io(std::string description, int os_errno) {
  LauncherError e(ErrorKind::Io, std::move(description));
  e.os_errno_ = os_errno;
  return e;
}

LauncherError LauncherError::io(const std::error_code& ec) {
  // Only generic and system codes hold errno numbers; one from another category keeps its text but
  // stores 0, so that is_missing_file cannot take its number for ENOENT.
  return io(ec.message(), ec.category() == std::generic_category() || ec.category() == std::system_category()
                              ? ec.value()
                              : 0);
}

LauncherError LauncherError::io_errno(int os_errno) { return io(std::strerror(os_errno), os_errno); }

// Works on a copy. Kinds with a fixed sentence, such as Network, carry the addition in detail()
// but message() does not show it.
LauncherError LauncherError::with_addition(std::string_view addition) const {
  LauncherError e = *this;
  e.detail_ += addition;
  return e;
}

std::string_view LauncherError::kind_string() const {
  switch (kind_) {
    case ErrorKind::InvalidCredentials: return "invalidCredentials";
    case ErrorKind::Unauthorized: return "unauthorized";
    case ErrorKind::Validation: return "validation";
    case ErrorKind::NotFound: return "notFound";
    case ErrorKind::Conflict: return "conflict";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Integrity: return "integrity";
    case ErrorKind::Network: return "network";
    case ErrorKind::Api: return "api";
    case ErrorKind::Http: return "http";
    case ErrorKind::Storage: return "storage";
    case ErrorKind::Zip: return "zip";
    case ErrorKind::Io: return "io";
    case ErrorKind::Json: return "json";
    case ErrorKind::Shell: return "shell";
    case ErrorKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about a kind the switch lacks.
  return "other";
}

std::string LauncherError::message() const {
  switch (kind_) {
    case ErrorKind::InvalidCredentials: return "Incorrect username or password.";
    case ErrorKind::Unauthorized: return "Your session has expired. Please sign in again.";
    case ErrorKind::Cancelled: return "Cancelled.";
    case ErrorKind::Network: return "Could not reach the server. Check your internet connection and try again.";
    case ErrorKind::Integrity: return fmt::format("Integrity check failed: {}", detail_);
    // Status 503 with detail "busy" reads "Server error (503): busy".
    case ErrorKind::Api: return fmt::format("Server error ({}): {}", status_, detail_);
    case ErrorKind::Http: return fmt::format("Unexpected response from server: {}", detail_);
    case ErrorKind::Storage: return fmt::format("Local storage error: {}", detail_);
    case ErrorKind::Zip: return fmt::format("Archive error: {}", detail_);
    case ErrorKind::Validation:
    case ErrorKind::NotFound:
    case ErrorKind::Conflict:
    case ErrorKind::Io:
    case ErrorKind::Json:
    case ErrorKind::Shell:
    case ErrorKind::Other: return detail_;
  }
  return detail_;
}

Json LauncherError::to_json() const {
  Json out = Json::object();
  out["kind"] = std::string(kind_string());
  out["message"] = message();
  return out;
}

}  // namespace kivo
