#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/service_suite.hpp"
#include "patcher/manifest/manifest.hpp"
#include "patcher/patcher_state.hpp"
#include "support/test_app.hpp"
#include "unit/patcher/finalize/scoped_user_folders.hpp"
#include "unit/patcher/unpack/zip_fixture.hpp"

namespace kivo::testing {

using GameFiles = std::map<std::string, std::string>;  // relative path -> content


// The files that make a complete install, with a version mark in each.
inline GameFiles game_files(const std::string& version) {
  return {{"Brakka.exe", "#!/bin/sh\necho brakka " + version + "\n"},
          {"client/x64/brk64.exe", "brk64 " + version},
          {"client/x64/version.dll", "version.dll " + version},
          {"core/client/battle_hook.py.sealed", "hook " + version},
          {"client/rudy.dat", "rudy " + version}};
}

// Bytes that no compression shrinks, so a package holding them is as large as they are.
inline std::string incompressible_bytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

inline void write_files(const std::filesystem::path& folder, const GameFiles& files) {
  for (const auto& [path, content] : files) write_text(folder / path, content);
}

// One substitute service for the suite (plain packages and catalogues of our own making); each test gets
// a fresh core in its own folders, with the user's folders of the process pointed there too.
class InstallServiceTest : public ServiceSuite {
 protected:
  void start(std::shared_ptr<DiskSpaceQuery> disk = nullptr) {
    core.start([&](CoreOptions& options) {
      point_at_service(options);
      options.disk = disk;
    });
  }

  // Publishes a ZIP of `files` at "/client/{name}" and answers its URL, digest and size.
  struct Package {
    std::string url, sha256;
    uint64_t size = 0;
  };
  static Package publish_package(const std::string& name, const GameFiles& files, const std::string& top_folder = "") {
    const auto file = service().www_dir() / "client" / name;
    std::filesystem::create_directories(file.parent_path());
    std::vector<ZipEntry> entries;
    for (const auto& [path, content] : files)
      entries.push_back({top_folder + path, content, content.starts_with("#!") ? 0100755u : 0100644u});
    write_zip(file, entries);
    const auto bytes = read_text(file);
    return {service().url("/client/" + name), sha256_of(bytes), bytes.size()};
  }
  // Serves a file of the per-file update tree at its default address.
  static void publish_loose_file(const std::string& path, const std::string& content) {
    write_text(service().www_dir() / "downloads/client/patch" / path, content);
  }

  // The catalogue of the one game (or of a list of games), served by the service and made current in the
  // core.
  void use_catalogue(const Json& game) {
    const Json catalogue{{"schema_version", 1}, {"games", game.is_array() ? game : Json::array({game})}};
    ASSERT_TRUE(service().set_catalogue(catalogue));
    auto manifest = parse_manifest(catalogue.dump());  // read as the service's text would be
    ASSERT_TRUE(manifest) << manifest.error().message() << " in " << catalogue.dump();
    core.app->patcher->store_current_catalogue(*manifest);
  }
  static Json game_entry(const std::string& version, const Package& full) {
    return Json{{"id", "brakka"},        {"name", "Brakka"},      {"version", version},
                {"exe_path", "Brakka.exe"}, {"download_url", full.url}, {"archive_hash", full.sha256},
                {"archive_size", full.size}};
  }
  static Json file_list(const GameFiles& files) {
    Json list = Json::array();
    for (const auto& [path, content] : files)
      list.push_back({{"path", path}, {"sha256", sha256_of(content)}, {"size", content.size()}});
    return list;
  }

  CommandReply download_game() { return core.call("download_game", {{"gameId", "brakka"}, {"downloadUrl", nullptr}}); }
  CommandReply verify(bool force_repair) {
    return core.call("verify_game_files", {{"gameId", "brakka"}, {"forceRepair", force_repair}});
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : core.events->payloads("patch-state")) out.push_back(p["phase"]);
    return out;
  }
  std::filesystem::path root() const { return core.dir.path() / "data/com.kivo.client/games"; }
  size_t requests_under(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : service().requests()) n += r.path.starts_with(prefix);
    return n;
  }

  TestApp core;
  ScopedUserFolders user_folders{core.dir.path()};
};

}  // namespace kivo::testing
