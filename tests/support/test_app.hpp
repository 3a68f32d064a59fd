#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "startup/core_startup.hpp"
#include "commands/dispatcher.hpp"
#include "core/event_sink.hpp"
#include "patcher/install/install_location.hpp"
#include "platform/disk_space.hpp"

namespace kivo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// An environment of its own for the code under test: HOME and the XDG folders inside one temporary
// folder, LOCALAPPDATA unset. Nothing touches the process environment.
class TestEnvironment {
 public:
  explicit TestEnvironment(const std::filesystem::path& root);
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void unset(const std::string& name) { vars_.erase(name); }
  EnvLookup lookup() const;

 private:
  std::map<std::string, std::string> vars_;
};

// A started core with recorded events and a dispatcher, inside its own temporary folders.
struct TestApp {
  TempDir dir;
  TestEnvironment env{dir.path()};
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::unique_ptr<AppContext> app;
  std::unique_ptr<Dispatcher> dispatcher;

  // Starts the core; `tweak` may adjust the options (fakes, tuning) before start-up.
  void start(const std::function<void(CoreOptions&)>& tweak = {});
  CommandReply call(const std::string& command, const Json& args = Json::object());
};

// How many times `part` stands in `text`, not overlapping.
size_t occurrences(const std::string& text, const std::string& part);

// Writes a file, creating its parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// A volume with `free` bytes free (and four times that in all), wherever the path lies.
class FixedDiskSpace final : public DiskSpaceQuery {
 public:
  explicit FixedDiskSpace(uint64_t free) : free_(free) {}
  std::optional<DiskSpace> query(const std::filesystem::path&) const override { return DiskSpace{free_, free_ * 4}; }

 private:
  uint64_t free_;
};

// Every file under `folder` by its relative path, with its content; the install record too unless
// `with_record` is false (a copy's record holds another time).
std::map<std::string, std::string> files_of(const std::filesystem::path& folder, bool with_record = true);

// A catalogue of the games given as (id, executable), each named by its id, at `version`.
Manifest catalogue_of(const std::vector<std::pair<std::string, std::string>>& games, const std::string& version = "1.0");

// Brakka's layout with the catalogue's executable `exe`, and a lookup of Brakka alone.
GameLayout brakka_layout(const std::string& exe = "Brakka.exe");
GameLookup brakka_lookup(const std::string& exe = "Brakka.exe");

// The SHA-256 of `text` as 64 lower-case hex digits, as catalogues and records write digests.
std::string sha256_of(const std::string& text);

}  // namespace kivo::testing
