#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace kivo {

// The per-user registry value InstallDir of the game. Reading gives a value or nothing; write failures
// are swallowed.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::optional<std::string> read_install_dir() const = 0;
  virtual void write_install_dir(const std::string& folder) = 0;
};

// Linux form: a small JSON object {"InstallDir": "..."} in "registry.json" of the roaming data folder. A
// folder whose path is not UTF-8 cannot be written there and is left out.
class JsonFileRegistry final : public Registry {
 public:
  explicit JsonFileRegistry(Folders folders) : folders_(std::move(folders)) {}
  std::optional<std::string> read_install_dir() const override;
  void write_install_dir(const std::string& folder) override;

 private:
  std::optional<std::filesystem::path> file() const;
  Folders folders_;
};

}  // namespace kivo
