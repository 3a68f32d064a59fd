// Installs and repairs killed at every step, then run again: the game folder always holds one whole
// version or claims none, the rerun finishes the job without fetching recorded chunks twice, and nothing
// of the work is left behind.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "integration/download/held_bytes.hpp"
#include "integration/kill/kill_fixture.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/install/install_location.hpp"
#include "unit/patcher/unpack/zip_fixture.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using GameFiles = std::map<std::string, std::string>;  // relative path -> content

constexpr const char* kFullPath = "/client/kill-full-1.0.zip";
constexpr const char* kPatchPath = "/client/kill-patch-1.1.zip";

// Incompressible bytes past the engine's 8 MiB chunk, so the package comes in two chunks and a kill can
// fall between them.
std::string large_data() {
  std::string out(9u << 20, '\0');
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : out) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  return out;
}

const GameFiles& version_files(const std::string& version) {
  static const std::map<std::string, GameFiles> versions = [] {
    GameFiles old{{"Brakka.exe", "#!/bin/sh\necho brakka 1.0\n"},
                  {"client/x64/brk64.exe", "brk64 1.0"},
                  {"client/x64/version.dll", "version.dll 1.0"},
                  {"core/client/battle_hook.py.sealed", "hook 1.0"},
                  {"client/rudy.dat", "rudy 1.0"},
                  {"client/data.pak", large_data()}};
    GameFiles next = old;
    for (const char* changed : {"client/x64/brk64.exe", "client/x64/version.dll", "client/rudy.dat"})
      next[changed] = fmt::format("{} 1.1", fs::path(changed).filename().string());
    return std::map<std::string, GameFiles>{{"1.0", old}, {"1.1", next}};
  }();
  return versions.at(version);
}

GameFiles patch_files() {
  GameFiles patch;
  for (const auto& [path, content] : version_files("1.1"))
    if (version_files("1.0").at(path) != content) patch[path] = content;
  return patch;
}

// Every file of the folder but the record, by digest.
std::map<std::string, std::string> digests_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != ".kivo-install.json")
      out[fs::relative(entry.path(), folder).string()] = sha256_of(read_text(entry.path()));
  return out;
}

std::map<std::string, std::string> digests_of(const GameFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files) out[path] = sha256_of(content);
  return out;
}


// The catalogue offers 1.1 as the 1.0 package with a patch after it: a fresh install downloads both, an
// installed 1.0 takes the patch alone.
class InstallKilled : public KillFixture {
 protected:
  static void SetUpTestSuite() {
    KillFixture::SetUpTestSuite();
    const auto full = publish(kFullPath, version_files("1.0"));
    const auto patch = publish(kPatchPath, patch_files());
    package_sizes_ = {{kFullPath, full.second}, {kPatchPath, patch.second}};
    catalogue_ = Json{{"schema_version", 1},
                      {"games", Json::array({Json{{"id", "brakka"},
                                                  {"name", "Brakka"},
                                                  {"version", "1.1"},
                                                  {"exe_path", "Brakka.exe"},
                                                  {"download_url", service().url(kFullPath)},
                                                  {"archive_hash", full.first},
                                                  {"archive_size", full.second},
                                                  {"patch_url", service().url(kPatchPath)},
                                                  {"patch_hash", patch.first},
                                                  {"patch_size", patch.second}}})}};
  }
  void SetUp() override {
    ServiceSuite::SetUp();
    ASSERT_TRUE(service().set_catalogue(catalogue_));
  }

  // Publishes a stored ZIP of `files` and answers its digest and size.
  static std::pair<std::string, uint64_t> publish(const std::string& url_path, const GameFiles& files) {
    std::vector<ZipEntry> entries;
    for (const auto& [path, content] : files)
      entries.push_back({.name = path, .data = content, .unix_mode = 0100755u, .stored = true});
    const auto file = service().www_dir() / url_path.substr(1);
    fs::create_directories(file.parent_path());
    write_zip(file, entries);
    const auto bytes = read_text(file);
    return {sha256_of(bytes), bytes.size()};
  }

  fs::path game_folder() const { return games_root() / "brakka"; }

  void install_old_version() const {
    for (const auto& [path, content] : version_files("1.0")) write_text(game_folder() / path, content);
    ASSERT_TRUE(write_install_record(game_folder(), {"brakka", "1.0", "Brakka.exe", 1}));
  }

  // A record names a version whose files are all there with the right contents; a fresh install that
  // claims nothing has no game folder yet.
  void expect_whole_or_unclaimed(bool was_installed) const {
    const auto record = read_install_record(game_folder());
    if (!record) {
      if (!was_installed) {
        EXPECT_FALSE(fs::exists(game_folder())) << "a game folder without a record";
      }
      return;
    }
    ASSERT_TRUE(record->version == "1.0" || record->version == "1.1") << record->version;
    EXPECT_EQ(digests_in(game_folder()), digests_of(version_files(record->version))) << "claims " << record->version;
  }

  // The bytes each unfinished download holds for sure, by the URL path they come from: the chunks its
  // resume state records and what its in-flight record says of the chunks in flight, or (a streamed
  // download has no state until it ends) the part file's length.
  std::map<std::string, std::vector<ByteRange>> recorded_bytes() const {
    std::map<std::string, std::vector<ByteRange>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(games_root() / ".downloads", ec)) {
      const auto name = entry.path().filename().string();
      if (!name.ends_with(".zip.part")) continue;
      auto& ranges = out[name.find("patch") != std::string::npos ? kPatchPath : kFullPath];
      if (fs::exists(resume_state_path(entry.path()))) {
        ranges = held_bytes(entry.path());
      } else if (const auto length = fs::file_size(entry.path()); length > 0) {
        ranges.push_back({0, length - 1});
      }
    }
    return out;
  }

  void expect_nothing_recorded_fetched_again(const std::map<std::string, std::vector<ByteRange>>& recorded) const {
    for (const auto& request : service().requests()) {
      auto found = recorded.find(request.path);
      if (request.method != "GET" || found == recorded.end()) continue;
      auto bytes = asked_bytes(request.range, package_sizes_.at(request.path));
      if (!bytes) continue;
      for (const auto& held : found->second)
        EXPECT_FALSE(held.overlaps(*bytes)) << request.path << " fetched bytes " << held.first << "-" << held.last
                                            << " again (" << request.range.value_or("whole") << ")";
    }
  }

  // The game folder holds 1.1 and its record; the games folder holds it and a downloads folder without
  // files (the per-file road keeps its empty folder there).
  void expect_installed_and_tidy() const {
    const auto record = read_install_record(game_folder());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "1.1");
    EXPECT_EQ(digests_in(game_folder()), digests_of(version_files("1.1")));
    EXPECT_TRUE(fs::exists(game_folder() / ".kivo-install.json"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(games_root())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".downloads", "brakka"}));
    for (const auto& entry : fs::recursive_directory_iterator(games_root() / ".downloads"))
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    for (const auto& entry : fs::recursive_directory_iterator(game_folder()))
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }

  struct Case {
    const char* kill_at;
    const char* killed;  // the command that dies
    const char* rerun;
    const char* kept = nullptr;  // the package whose bytes, some or all, the kill leaves recorded
  };

  void run_case(const Case& c, bool was_installed) {
    SCOPED_TRACE(c.kill_at);
    auto killed = kivoctl(c.killed, c.kill_at);
    ASSERT_TRUE(was_killed(killed)) << "never reached: " << killed.status << " " << killed.out;
    expect_whole_or_unclaimed(was_installed);
    const auto recorded = recorded_bytes();
    if (c.kept) {
      ASSERT_TRUE(recorded.contains(c.kept));
      EXPECT_FALSE(recorded.at(c.kept).empty());
    }
    service().clear_requests();
    auto rerun = kivoctl(c.rerun);
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    expect_nothing_recorded_fetched_again(recorded);
    expect_installed_and_tidy();
  }

  static inline Json catalogue_;
  static inline std::map<std::string, uint64_t> package_sizes_;
};

// The full package's six entries come first, so the seventh unpacked entry is the patch's first.
TEST_F(InstallKilled, FreshInstallKilledAtEveryStepEndsWholeOnTheRerun) {
  const Case cases[] = {
      {"download.range_probe", "install brakka", "install brakka"},
      {"download.resume_state:1", "install brakka", "verify brakka --repair"},
      {"download.chunk_recorded:1", "install brakka", "install brakka", kFullPath},
      // Killed with part of a chunk written and described by the in-flight record, or while the record
      // is being replaced (the rerun then goes by the one before).
      {"download.inflight_saved:2", "install brakka", "install brakka", kFullPath},
      {"file.replace/brakka-1.1.zip.part.inflight:3", "install brakka", "install brakka", kFullPath},
      {"download.resume_state:3", "verify brakka --repair", "install brakka", kFullPath},
      {"package.hash:1", "install brakka", "install brakka", kFullPath},
      {"package.unpack.entry:2", "install brakka", "verify brakka --repair"},
      {"download.stream.flushed", "install brakka", "install brakka", kPatchPath},
      {"package.hash:2", "install brakka", "install brakka", kPatchPath},
      {"package.unpack.entry:7", "verify brakka --repair", "verify brakka --repair"},
      {"install.copy:1", "install brakka", "install brakka"},
      {"file.replace/.kivo-install.json", "install brakka", "install brakka"},
      {"install.finalize.move", "install brakka", "install brakka"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path());
    run_case(c, false);
  }
}

// The package is replaced on the host between two runs, and the catalogue names the new digest: the part
// file of the old one is not continued (which would mix the two and end in a checksum mismatch), the
// rerun fetches the new package from its first byte and installs it.
TEST_F(InstallKilled, PackageReplacedWithANewDigestStartsAfresh) {
  const auto published_file = service().www_dir() / std::string(kFullPath).substr(1);
  const std::string original = read_text(published_file);
  fs::remove_all(home.path());
  ASSERT_TRUE(was_killed(kivoctl("install brakka", "download.chunk_recorded:1")));
  ASSERT_FALSE(recorded_bytes().at(kFullPath).empty());
  GameFiles replaced = version_files("1.0");
  std::reverse(replaced["client/data.pak"].begin(), replaced["client/data.pak"].end());
  const auto republished = publish(kFullPath, replaced);
  ASSERT_EQ(republished.second, package_sizes_.at(kFullPath));
  Json catalogue = catalogue_;
  catalogue["games"][0]["archive_hash"] = republished.first;
  catalogue["games"][0].erase("patch_url");
  catalogue["games"][0].erase("patch_hash");
  catalogue["games"][0].erase("patch_size");
  ASSERT_TRUE(service().set_catalogue(catalogue));
  service().clear_requests();
  auto rerun = kivoctl("install brakka");
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_EQ(read_text(game_folder() / "client/data.pak"), replaced["client/data.pak"]);
  bool first_chunk_again = false;
  for (const auto& request : service().requests())
    if (request.path == kFullPath && request.range && request.range->starts_with("bytes=0-") && *request.range != "bytes=0-0")
      first_chunk_again = true;
  EXPECT_TRUE(first_chunk_again);
  write_text(published_file, original);  // the suite's other cases find the package the catalogue names
}

TEST_F(InstallKilled, UpdateKilledAtEveryStepEndsWholeOnTheRerun) {
  const Case cases[] = {
      {"download.stream.flushed", "install brakka", "install brakka", kPatchPath},
      {"package.hash", "install brakka", "install brakka", kPatchPath},
      {"package.unpack.entry:2", "install brakka", "install brakka"},
      {"install.copy:2", "install brakka", "install brakka"},
      {"file.replace/.kivo-install.json", "install brakka", "install brakka"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path());
    install_old_version();
    run_case(c, true);
  }
}

// An installed 1.0 brought to 1.1 file by file (the catalogue lists the files, the service serves each):
// killed between two placed files or while the record is written, the folder claims no version until the
// rerun has placed the rest, and the rerun fetches none of the files already placed.
TEST_F(InstallKilled, PerFileUpdateKilledBetweenFilesEndsWholeOnTheRerun) {
  Json catalogue = catalogue_;
  Json& files = catalogue["games"][0]["files"] = Json::array();
  for (const auto& [path, content] : version_files("1.1"))
    files.push_back({{"path", path}, {"sha256", sha256_of(content)}, {"size", content.size()}});
  for (const auto& [path, content] : patch_files())
    write_text(service().www_dir() / "downloads/client/patch" / path, content);
  ASSERT_TRUE(service().set_catalogue(catalogue));

  for (const char* kill_at : {"install.delta.placed:1", "install.delta.placed:2", "file.replace/.kivo-install.json"}) {
    SCOPED_TRACE(kill_at);
    fs::remove_all(home.path());
    install_old_version();
    ASSERT_TRUE(was_killed(kivoctl("install brakka", kill_at)));
    expect_whole_or_unclaimed(true);
    std::vector<std::string> placed;
    for (const auto& [path, content] : patch_files())
      if (read_text(game_folder() / path) == content) placed.push_back(path);
    EXPECT_FALSE(placed.empty());

    service().clear_requests();
    auto rerun = kivoctl("install brakka");
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    for (const auto& path : placed) EXPECT_EQ(requests_to("/downloads/client/patch/" + path), 0u) << path;
    EXPECT_EQ(requests_to(kPatchPath), 0u);
    expect_installed_and_tidy();
  }
}

}  // namespace
}  // namespace kivo::testing
