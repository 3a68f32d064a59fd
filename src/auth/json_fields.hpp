#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

// Strict reader for one JSON object of the account records. A key that is absent or null reads as
// nothing; a value of the wrong type, or too wide for its field, is a Json error naming the key. Unknown
// keys are never looked at. `alias` is a second name the field is accepted under when the first is
// absent. The first error sticks; later reads are skipped, so a record reads as a flat list of fields.
class RecordReader {
 public:
  explicit RecordReader(const Json& object);

  void optional(std::optional<std::string>& out, std::string_view key, std::string_view alias = {});
  void optional(std::optional<bool>& out, std::string_view key, std::string_view alias = {});
  void optional(std::optional<uint64_t>& out, std::string_view key);
  void optional(std::optional<uint32_t>& out, std::string_view key);
  void required(std::string& out, std::string_view key);
  void required(uint64_t& out, std::string_view key);
  // The member under `key` (not null), or nullptr; nothing once an error is held.
  const Json* member(std::string_view key, std::string_view alias = {}) const;
  // Records a nested record's failure.
  void fail_with(const LauncherError& error);

  bool ok() const { return !error_; }
  const LauncherError& error() const { return *error_; }

 private:
  std::optional<uint64_t> unsigned_value(std::string_view key, uint64_t max, std::string_view expected);

  const Json& object_;
  std::optional<LauncherError> error_;
};

}  // namespace kivo
