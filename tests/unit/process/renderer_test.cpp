#include "process/renderer.hpp"

#include <gtest/gtest.h>

#include "process/cache_maintenance.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::string kNative(1'000, 'n');
const std::string kDxvk(800'000, 'd');  // exactly at the size rule's boundary

// Case and surrounding spaces are ignored, and unknown or empty input falls back to auto instead
// of failing.
TEST(RendererMode, InputNamesMapToThreeModes) {
  const std::pair<const char*, const char*> cases[] = {
      {"d3d9", "d3d9"}, {"DX9", "d3d9"}, {" native ", "d3d9"}, {"  Vulkan ", "dxvk"}, {"dxvk", "dxvk"},
      {"auto", "auto"}, {"opengl", "auto"}, {"", "auto"}};
  for (const auto& [input, mode] : cases) EXPECT_EQ(renderer_mode_from_input(input), mode) << input;
}

class RendererFiles : public ::testing::Test {
 protected:
  fs::path x64() const { return game / "client/x64"; }
  // The marker keeps a missing DLL distinct from an empty one, so both can be compared as plain
  // text.
  std::string active() const { return fs::exists(x64() / "d3d9.dll") ? read_text(x64() / "d3d9.dll") : "<absent>"; }
  testing::TempDir dir;
  fs::path game = dir / "game";
};

// The native DLL must be saved as compat_bak before DXVK overwrites it, since the way back reads
// that copy. The DXVK copy also has to remain, or a second switch would have no source.
TEST_F(RendererFiles, SwitchingToDxvkKeepsTheNativeCopyAndBack) {
  write_text(x64() / "d3d9.dll", kNative);
  write_text(x64() / "d3d9.dll.dxvk_bak", kDxvk);
  apply_renderer(game, testing::brakka_layout(), "dxvk");
  EXPECT_EQ(active(), kDxvk);
  EXPECT_EQ(read_text(x64() / "d3d9.dll.compat_bak"), kNative);
  apply_renderer(game, testing::brakka_layout(), "d3d9");
  EXPECT_EQ(active(), kNative);
  EXPECT_EQ(read_text(x64() / "d3d9.dll.dxvk_bak"), kDxvk);
}

// With no native copy to put back, the active DLL is removed, but only once it has been saved as
// dxvk_bak.
TEST_F(RendererFiles, NativeWithoutAnyKeptCopyDeletesDxvkAfterKeepingIt) {
  write_text(x64() / "d3d9.dll", kDxvk);
  apply_renderer(game, testing::brakka_layout(), "d3d9");
  EXPECT_EQ(active(), "<absent>");
  EXPECT_EQ(read_text(x64() / "d3d9.dll.dxvk_bak"), kDxvk);
}

TEST_F(RendererFiles, DisabledSourceIsUsedOnlyWhenLargeEnough) {
  // One byte under the limit, so the source is passed over and nothing becomes active. At exactly
  // 800,000 bytes it is accepted, and copied rather than moved, as the last check shows.
  write_text(x64() / "d3d9.dll.dxvk_disabled", std::string(799'999, 'd'));
  apply_renderer(game, testing::brakka_layout(), "force_dxvk");
  EXPECT_EQ(active(), "<absent>");
  write_text(x64() / "d3d9.dll.dxvk_disabled", kDxvk);
  apply_renderer(game, testing::brakka_layout(), "force_dxvk");
  EXPECT_EQ(active(), kDxvk);
  EXPECT_TRUE(fs::exists(x64() / "d3d9.dll.dxvk_disabled"));
}

TEST_F(RendererFiles, TopLevelX64IsUsedWithoutClientFolder) {
  write_text(game / "x64/d3d9.dll", kDxvk);
  write_text(game / "x64/d3d9.dll.compat_bak", kNative);
  apply_renderer(game, testing::brakka_layout(), "auto");
  EXPECT_EQ(read_text(game / "x64/d3d9.dll"), kNative);
}

TEST(RendererConfig, MissingFileGetsTheFullDefaultInByteOrder) {
  testing::TempDir game;
  const auto deploy = Deployment::compiled_in();
  record_renderer(game.path(), "dxvk", deploy);
  // nlohmann::json keeps object keys sorted, so parsing and dumping puts this literal in byte
  // order however it is written. The raw string is interrupted to insert the deployment's game
  // server.
  const std::string expected = nlohmann::json::parse(R"J({
    "active_profile": "prod", "renderer": "dxvk",
    "profiles": {"prod": {"name": "Production Philippine Server (PC-PH)", "host": ")J" + deploy.game_server + R"J(",
      "http_port": 30080, "https_port": 30084, "game_port": 30083, "server_name": "PC-PH",
      "auto_start_local_servers": true}}})J").dump(2);
  EXPECT_EQ(read_text(game / "launcher_config.json"), expected);
  EXPECT_LT(expected.find("\"auto_start_local_servers\""), expected.find("\"game_port\""));
}

TEST(RendererConfig, ExistingValuesAreKeptAndOddFilesLeftAlone) {
  testing::TempDir game;
  const auto deploy = Deployment::compiled_in();
  write_text(game / "launcher_config.json", R"({"zeta": 1, "renderer": "dxvk", "Alpha": {"b": 1, "a": 2}})");
  record_renderer(game.path(), "d3d9", deploy);
  // Byte order puts capitals first, hence Alpha before renderer and zeta; nested objects are
  // sorted as well.
  EXPECT_EQ(read_text(game / "launcher_config.json"),
            "{\n  \"Alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"renderer\": \"d3d9\",\n  \"zeta\": 1\n}");

  write_text(game / "launcher_config.json", "[1, 2]");
  record_renderer(game.path(), "d3d9", deploy);
  // An array has no place for a renderer entry, so its values stay as they were, but the file is
  // still written back with new indentation. Text that does not parse, as below, is left byte for
  // byte.
  EXPECT_EQ(read_text(game / "launcher_config.json"), "[\n  1,\n  2\n]");

  write_text(game / "launcher_config.json", "{hand edited");
  record_renderer(game.path(), "d3d9", deploy);
  EXPECT_EQ(read_text(game / "launcher_config.json"), "{hand edited");

  record_renderer(game / "missing", "d3d9", deploy);
  EXPECT_FALSE(fs::exists(game / "missing"));
}

TEST(CacheClearing, DeletesOnlyCacheFilesReportsMegabytesAndRefreshesFlags) {
  testing::TempDir game;
  write_text(game / "client/x64/d3d9.dll", kNative);
  // 3,145,728 is 3 × 1,048,576, so the message counts a megabyte as 1024 × 1024 bytes and shows
  // 3.00.
  write_text(game / "client/x64/crash.dmp", std::string(3'145'728, 'x'));
  write_text(game / "client/no_patch.txt", "1");
  auto first = clear_cache_and_refresh_flags(game.path(), testing::brakka_layout());
  EXPECT_EQ(first.dump(), R"({"removedFiles":1,"freedBytes":3145728,"message":"Cleared 1 cached shader/log files (3.00 MB) and refreshed launch flags."})");
  EXPECT_TRUE(fs::exists(game / "client/x64/d3d9.dll"));
  // All four flags end up empty: the one planted with "1" is truncated, and the others are created
  // along with the Documents folder. None counts as a removed file, so the second call reports 0.
  for (auto flag : {"client/no_patch.txt", "client/no_first_patch.txt", "client/Documents/no_patch.txt",
                    "client/Documents/no_first_patch.txt"})
    EXPECT_EQ(read_text(game / flag), "") << flag;
  EXPECT_EQ(clear_cache_and_refresh_flags(game.path(), testing::brakka_layout())["message"],
            "Cleared 0 cached shader/log files (0.00 MB) and refreshed launch flags.");
}

}  // namespace
}  // namespace kivo
