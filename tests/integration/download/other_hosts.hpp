#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawned_program.hpp"

namespace kivo::testing {

// Package hosts besides nginx, each Debian's own program serving `root` on a free loopback port with
// everything it writes inside `work`.
class OtherHost {
 public:
  enum class Kind {
    Apache,      // apache2 (the served folders must be readable by www-data)
    Lighttpd,
    Busybox,     // busybox httpd: no keep-alive
    PythonHttp,  // python3 -m http.server: no ranges at all
  };
  static std::string name(Kind kind);
  // Whether the program is installed.
  static bool available(Kind kind);
  // `apache_config`: lines added to apache's configuration (ignored by the others).
  OtherHost(Kind kind, const std::filesystem::path& work, const std::filesystem::path& root,
            const std::string& apache_config = "");

  bool started() const { return started_; }
  std::string url(const std::string& path) const;
  // The Range values of the logged requests (for `path` only, when given; "-" when none), in log order; nothing for a host that
  // does not log them (busybox, python).
  std::vector<std::string> logged_ranges(std::string_view path = {}) const;
  bool logs_ranges() const { return kind_ == Kind::Apache || kind_ == Kind::Lighttpd; }

 private:
  Kind kind_;
  std::filesystem::path work_;
  uint16_t port_;
  std::unique_ptr<SpawnedProgram> program_;
  bool started_ = false;
};

}  // namespace kivo::testing
