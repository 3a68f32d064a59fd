#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// A semantic version ("1.2.3", "1.2.3-rc.1", "1.2.3+build.5"): numbers without leading zeros, dot-separated
// pre-release and build identifiers of [0-9A-Za-z-]. Build metadata does not take part in ordering.
struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;

  static std::optional<SemanticVersion> parse(std::string_view text);
  // Precedence as semantic versioning defines it: negative, zero or positive like strcmp.
  friend int compare(const SemanticVersion& a, const SemanticVersion& b);
};

}  // namespace kivo
