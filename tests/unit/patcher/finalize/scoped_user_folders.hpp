#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kivo::testing {

// Finalizing remembers the install folder through the process environment (it has no application
// handle), so tests point the user's folders at a temporary place while they run.
class ScopedUserFolders {
 public:
  explicit ScopedUserFolders(const std::filesystem::path& root) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_[index(name)] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
  }
  ~ScopedUserFolders() {
    for (const char* name : kNames) {
      const auto& old = saved_[index(name)];
      if (old) ::setenv(name, old->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"};
  static size_t index(const char* name) {
    for (size_t i = 0; i < 4; ++i)
      if (std::string(kNames[i]) == name) return i;
    return 0;
  }
  std::optional<std::string> saved_[4];
};

}  // namespace kivo::testing
