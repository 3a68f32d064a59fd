// kivoctl install killed while the package downloads, then run again: the rerun hashes what the killed
// run left on disk before the bytes it fetches itself, and the digest it ends with lets the install
// through to whole, correct files.
#include <fmt/format.h>

#include "integration/install/install_fixture.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

class InstallKilledWhileDownloading : public ServiceSuite {
 protected:
  static void SetUpTestSuite() { start_service(false); }

  // Serves a stored package of the game's files and `data` under "client/data.pak", and a catalogue
  // that offers it.
  void offer(const std::string& data) {
    files = game_files("1.0");
    files["client/data.pak"] = data;
    std::vector<ZipEntry> entries;
    for (const auto& [path, content] : files) entries.push_back({.name = path, .data = content, .stored = true});
    const auto package = service().www_dir() / "client/killed.zip";
    fs::create_directories(package.parent_path());
    write_zip(package, entries);
    const auto bytes = read_text(package);
    const Json game{{"id", "brakka"},
                    {"name", "Brakka"},
                    {"version", "1.0"},
                    {"exe_path", "Brakka.exe"},
                    {"download_url", service().url("/client/killed.zip")},
                    {"archive_hash", sha256_of(bytes)},
                    {"archive_size", bytes.size()}};
    ASSERT_TRUE(service().set_catalogue(Json{{"schema_version", 1}, {"games", Json::array({game})}}));
  }

  ShellRun install(const TempDir& home, const std::string& kill_at = "") const {
    const std::string env = kill_at.empty() ? "" : fmt::format("KIVO_TEST_KILL_AT='{}' ", kill_at);
    return kivoctl_in(home, "install brakka", "", "2>&1", kWithoutWine + env);
  }

  GameFiles files;
};

TEST_F(InstallKilledWhileDownloading, RerunFinishesWithADigestThatHoldsForTheFile) {
  struct Case {
    const char* kill_at;
    size_t data_size;  // over 8 MiB: chunks in parallel; under: one stream
  };
  const Case cases[] = {
      {"download.chunk_recorded:1", 26u << 20},
      {"download.chunk_recorded:3", 26u << 20},
      {"download.stream.written:2", 5u << 20},
      {"download.stream.written:4", 5u << 20},
  };
  uint64_t seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill_at);
    offer(incompressible_bytes(c.data_size, ++seed));
    TempDir home;
    auto killed = install(home, c.kill_at);
    ASSERT_TRUE(was_killed(killed)) << "never reached: " << killed.status << " " << killed.out;
    auto rerun = install(home);
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    const auto folder = home.path() / "data/com.kivo.client/games/brakka";
    for (const auto& [path, content] : files) EXPECT_TRUE(read_text(folder / path) == content) << path;
  }
}

}  // namespace
}  // namespace kivo::testing
