// Two rules of the source tree that no compiler checks: a folder includes only from its own layer or
// below, and a game's fixed file names are written only in its GameLayout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kivo {
namespace {
namespace fs = std::filesystem;

// Each folder of src/ with its layer, lowest first.
const std::map<std::string, int> kLayers = {
    {"core", 0},    {"common", 0},  {"platform", 1}, {"net", 1},         {"app", 2},    {"auth", 3},
    {"patcher", 3}, {"process", 3}, {"update", 3},   {"discord_rpc", 3}, {"commands", 4}, {"startup", 4},
    {"cli", 5},     {"gui", 5},
};

struct SourceLine {
  std::string file;  // relative to src/
  std::string text;
};

std::vector<SourceLine> source_lines() {
  std::vector<SourceLine> lines;
  const fs::path src = KIVO_SOURCE_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    std::ifstream in(entry.path());
    const auto file = fs::relative(entry.path(), src).generic_string();
    for (std::string text; std::getline(in, text);) lines.push_back({file, text});
  }
  return lines;
}

std::string folder_of(const std::string& file) { return file.substr(0, file.find('/')); }

TEST(SourceRules, EveryFolderIncludesOnlyFromItsLayerOrBelow) {
  const std::regex include(R"re(^\s*#include\s+"([a-z_]+)/)re");
  std::vector<std::string> wrong;
  size_t seen = 0;
  for (const auto& line : source_lines()) {
    std::smatch match;
    const auto from = kLayers.find(folder_of(line.file));
    if (from == kLayers.end() || !std::regex_search(line.text, match, include)) continue;
    const auto to = kLayers.find(match[1].str());
    if (to == kLayers.end()) continue;
    ++seen;
    if (to->second > from->second) wrong.push_back(line.file + ": " + line.text);
  }
  EXPECT_GT(seen, 500u);  // the rule was checked on the tree, not on nothing
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(SourceRules, AGamesFixedNamesAreWrittenOnlyInItsLayout) {
  // The fixed names of the served game's files and folders, as string literals anywhere else.
  const std::regex fixed_name(
      R"re("[^"]*(Brakka\.exe|brk64\.exe|brk\.exe|version\.dll|battle_hook\.py|lobby_hook\.py|brk_launcher\.py|new_brk_logon|brk64_d3d9|d3d9_compat\.log|brkhook_faults|brk_auth\.txt|no_patch\.txt|no_first_patch|patch_list_type|local_identity\.json|Brakka PROD|Brakka-client-1\.4\.3\\|pythonw\.exe|bin/game\.cmd|shader_cache|__pycache__|rudy\.dat|\.npk)[^"]*")re");
  std::vector<std::string> elsewhere;
  bool in_layout = false;
  for (const auto& line : source_lines()) {
    if (!std::regex_search(line.text, fixed_name)) continue;
    if (line.file.starts_with("patcher/install/game_layout.")) in_layout = true;
    else elsewhere.push_back(line.file + ": " + line.text);
  }
  EXPECT_TRUE(in_layout);
  EXPECT_EQ(elsewhere, std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo
