/*
 * Checks two questions asked of the host: whether a DLL is one of Wine's own builtins, and whether
 * a Vulkan driver manifest can be found. Both work on files made in a temporary folder, the second
 * through a lookup over each case's variables instead of the real environment.
 */
#include "platform/wine_libraries.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

TEST(WineLibraries, WineBuiltinsAreToldFromOtherLibraries) {
  testing::TempDir dir;
  // The 2 letters and 0x3e zero bytes put the signature at offset 64, right behind the DOS header.
  // The other files lack it there: one is 202 bytes with plain filler, one ends after 2 bytes.
  std::string builtin = "MZ" + std::string(0x3e, '\0') + "Wine builtin DLL" + std::string(32, '\0');
  write_text(dir / "builtin.dll", builtin);
  write_text(dir / "native.dll", "MZ" + std::string(200, 'x'));
  write_text(dir / "short.dll", "MZ");
  EXPECT_TRUE(is_wine_builtin_library(dir / "builtin.dll"));
  EXPECT_FALSE(is_wine_builtin_library(dir / "native.dll"));
  EXPECT_FALSE(is_wine_builtin_library(dir / "short.dll"));
  EXPECT_FALSE(is_wine_builtin_library(dir / "missing.dll"));
}

TEST(WineLibraries, HostVulkanDriverIsAManifestWhereTheLoaderLooks) {
  testing::TempDir dir;
  write_text(dir / "data/vulkan/icd.d/lvp_icd.x86_64.json", "{}");
  write_text(dir / "named.json", "{}");
  // An explicitly named manifest replaces the folder search, so a missing one means no driver even
  // when a folder holds one.
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    bool present;
  } cases[] = {
      {"manifest in a data folder", {{"XDG_DATA_DIRS", (dir / "data").string()}, {"HOME", (dir / "home").string()}}, true},
      {"no manifest anywhere looked at",
       {{"XDG_DATA_DIRS", (dir / "none").string()}, {"XDG_CONFIG_DIRS", (dir / "none").string()},
        {"HOME", (dir / "home").string()}},
       false},
      {"a named manifest", {{"VK_ICD_FILENAMES", (dir / "named.json").string()}}, true},
      {"a named manifest that is missing, with one in the folders", {{"VK_DRIVER_FILES", (dir / "gone.json").string()},
                                                                    {"XDG_DATA_DIRS", (dir / "data").string()}},
       false},
  };
  for (const auto& c : cases) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.vars.find(std::string(name));
      return it == c.vars.end() ? std::nullopt : std::optional(it->second);
    };
    // /etc/vulkan/icd.d belongs to the machine: the cases only hold where it has no manifest.
    if (!c.present && fs::exists("/etc/vulkan/icd.d") && !fs::is_empty("/etc/vulkan/icd.d")) continue;
    EXPECT_EQ(host_has_vulkan_driver(env), c.present) << c.name;
  }
}

}  // namespace
}  // namespace kivo
