#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"

namespace kivo {

// A new kind needs a case in both kind_string() and message(), or it falls through to "other" and
// the bare detail.
enum class ErrorKind {
  InvalidCredentials,
  Unauthorized,
  Validation,
  NotFound,
  Conflict,
  Cancelled,
  Integrity,
  Network,
  Api,
  Http,
  Storage,
  Zip,
  Io,
  // Being scoped, this enumerator does not clash with the Json type.
  Json,
  Shell,
  Other,
};

// The one error type of every command. Each variant has a fixed kind string and display text; the text
// variants carry their content in `detail`, Api also a status, Io also the errno it came from.
class LauncherError {
 public:
  static LauncherError invalid_credentials() { return LauncherError(ErrorKind::InvalidCredentials); }
  static LauncherError unauthorized() { return LauncherError(ErrorKind::Unauthorized); }
  // The braces call the private two-argument constructor, which must stay non-explicit for this
  // form to compile.
  static LauncherError validation(std::string text) { return {ErrorKind::Validation, std::move(text)}; }
  static LauncherError not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
  static LauncherError conflict(std::string text) { return {ErrorKind::Conflict, std::move(text)}; }
  static LauncherError cancelled() { return LauncherError(ErrorKind::Cancelled); }
  static LauncherError integrity(std::string text) { return {ErrorKind::Integrity, std::move(text)}; }
  static LauncherError network() { return LauncherError(ErrorKind::Network); }
  static LauncherError api(uint16_t status, std::string text);
  static LauncherError http(std::string description) { return {ErrorKind::Http, std::move(description)}; }
  static LauncherError storage(std::string text) { return {ErrorKind::Storage, std::move(text)}; }
  static LauncherError zip(std::string description) { return {ErrorKind::Zip, std::move(description)}; }
  // An errno of 0 means that none is known.
  static LauncherError io(std::string description, int os_errno = 0);
  static LauncherError io(const std::error_code& ec);
  static LauncherError io_errno(int os_errno);  // the system's text for errno
  static LauncherError json(std::string description) { return {ErrorKind::Json, std::move(description)}; }
  static LauncherError shell(std::string description) { return {ErrorKind::Shell, std::move(description)}; }
  static LauncherError other(std::string text) { return {ErrorKind::Other, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  std::string_view kind_string() const;
  std::string message() const;  // the display text, filled with the content
  const std::string& detail() const { return detail_; }
  uint16_t status() const { return status_; }
  int os_errno() const { return os_errno_; }
  bool is(ErrorKind k) const { return kind_ == k; }
  // The same error with `addition` after its content, such as what it is about.
  LauncherError with_addition(std::string_view addition) const;

  // {"kind": ..., "message": ...}
  Json to_json() const;

 private:
  explicit LauncherError(ErrorKind kind) : kind_(kind) {}
  LauncherError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string detail_;
  uint16_t status_ = 0;
  int os_errno_ = 0;
};

template <class T>
using Result = std::expected<T, LauncherError>;
using Status = std::expected<void, LauncherError>;

// The returned wrapper converts to Status and to a Result of any type, so "return
// fail(LauncherError::network());" works whatever the function yields on success.
inline std::unexpected<LauncherError> fail(LauncherError error) { return std::unexpected(std::move(error)); }

}  // namespace kivo
