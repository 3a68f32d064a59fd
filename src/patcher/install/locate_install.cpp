// Finding a game's install folder among the places a copy of it may live.
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "app/app_context.hpp"
#include "app/settings.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "patcher/install/locate_install.hpp"
#include "patcher/install/move_journal.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Splits the name at backslashes and appends the pieces one by one, so the table also works where
// a backslash is not a path separator: "Games\\Brakka\\client" under base becomes base, Games,
// Brakka, client.
fs::path joined_candidate(const fs::path& base, std::string_view name) {
  fs::path out = base;
  size_t start = 0;
  // The last piece sets start to one past the name's size, which ends the loop. "Brakka" has 6
  // characters: end becomes 6, start becomes 7.
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    out /= std::string(name.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Without an application, a default-constructed Folders stands in, so callers need no null check
// of their own.
Folders folders_of(const AppContext* app) { return app ? app->folders : Folders(); }

// The application's registry facility; without an application, the file registry of the process environment.
std::shared_ptr<Registry> registry_of(const AppContext* app) {
  if (app) return app->registry;
  return std::make_shared<JsonFileRegistry>(Folders());
}

bool is_plain_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  // Links to directories are not followed, so the scan stays among real folders below its starting
  // point.
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Directory entries of `folder` in the file system's order; an unlistable folder gives none.
std::vector<fs::path> subdirectories(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_plain_directory(*it)) out.push_back(it->path());
  }
  return out;
}

// Work folders of our own installs (staging, backups) are never a game's folder at the first level.
bool is_work_folder(const std::string& name) {
  return name.ends_with(".staging") || name.ends_with(".old") || name.ends_with(".patch_staging");
}

// Adds two levels: each accepted child, then its subfolders right after it. Dot names are skipped
// on both levels, work folders on the first only. Skipping a child also skips what lies in it, so
// a game unpacked under "brakka.staging" is not offered as an install when that folder's parent is
// scanned.
void add_subfolders(std::vector<fs::path>& list, const fs::path& folder) {
  for (const auto& child : subdirectories(folder)) {
    auto name = lossy_utf8(child.filename().string());
    if (name.starts_with('.') || is_work_folder(name)) continue;
    list.push_back(child);
    for (const auto& grandchild : subdirectories(child))
      if (!lossy_utf8(grandchild.filename().string()).starts_with('.')) list.push_back(grandchild);
  }
}

void add_remembered_folders(std::vector<fs::path>& list, const AppContext* app) {
  auto file = remembered_folder_file(app);
  if (!file) return;
  auto text = read_small_file(*file);
  if (!text) return;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    auto line = trim(std::string_view(*text).substr(start, end - start));
    if (!line.empty()) list.emplace_back(std::string(line));
    start = end + 1;
  }
}

// Where a move put the game, and both ends of a move that is under way (a launcher killed half-way leaves
// the game whole in one of them).
void add_moved_folders(std::vector<fs::path>& list, const AppContext* app, std::string_view game_id) {
  if (!app) return;
  if (auto journal = read_move_journal(app->folders, game_id)) {
    list.push_back(journal->to);
    list.push_back(journal->from);
  }
  if (auto moved = moved_game_folder(app->folders, game_id)) list.push_back(*moved);
}

// A candidate that is the game's client folder of a hand-unpacked copy stands for its parent.
fs::path client_folder_parent_or_self(const fs::path& candidate, const GameLayout& layout) {
  if (!layout.client || !layout.client_exe) return candidate;
  const auto client_exe = fs::path(*layout.client) / *layout.client_exe;
  if (is_nonempty_file(candidate / client_exe)) return candidate;
  if (!is_nonempty_file(candidate / *layout.client_exe)) return candidate;
  auto parent = candidate.parent_path();
  if (parent.empty() || parent == candidate) return candidate;
  if (is_nonempty_file(parent / client_exe)) return parent;
  for (const auto& exe : layout.exes)
    if (is_nonempty_file(parent / exe)) return parent;
  return candidate;
}

// The drives of the game's Wine prefix.
std::vector<fs::path> drive_roots_for(const AppContext* app, std::string_view game_id) {
  if (!app || !app->settings) return folders_of(app).drive_roots();
  auto prefix = wine_prefix_for(app->folders, app->settings->get(), game_id);
  return prefix ? Folders::drive_roots_of(*prefix) : std::vector<fs::path>{};
}

std::optional<fs::path> own_games_folder(const AppContext* app) {
  if (auto local = app ? folders_of(app).app_local() : std::nullopt) return *local / "games";
  return std::nullopt;
}

std::vector<fs::path> candidate_folders(const fs::path& games_root, const AppContext* app, const GameLayout& layout) {
  const auto default_folder = games_root / layout.game_id;
  std::vector<fs::path> list{default_folder, games_root};
  add_subfolders(list, default_folder);
  add_subfolders(list, games_root);
  if (layout.remembered) {
    add_remembered_folders(list, app);
    if (auto registry = registry_install_dir(app)) list.push_back(*registry);
  }
  add_moved_folders(list, app, layout.game_id);
  if (auto own_games = own_games_folder(app)) {
    list.push_back(*own_games / layout.game_id);
    add_subfolders(list, *own_games / layout.game_id);
    add_subfolders(list, *own_games);
  }
  const auto folders = folders_of(app);
  for (const auto& user_folder : {folders.desktop(), folders.downloads(), folders.documents()})
    if (user_folder)
      for (const auto& name : layout.candidate_names) list.push_back(joined_candidate(*user_folder, name));
  for (const auto& drive : drive_roots_for(app, layout.game_id))
    for (const auto& name : layout.candidate_names) list.push_back(joined_candidate(drive, name));
  return list;
}

// Keeps the first of candidates whose texts differ only in letter case.
std::vector<fs::path> without_duplicates(const std::vector<fs::path>& list) {
  std::vector<fs::path> out;
  std::vector<std::string> seen;
  for (const auto& candidate : list) {
    // The lowered text serves only for comparing; the path that is kept retains its own spelling.
    auto key = to_lower_ascii(lossy_utf8(candidate.string()));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(candidate);
  }
  return out;
}

// A folder of another game: another catalogue game's default folder or a folder inside it, or one whose
// install record names another game. Its files may look like this game's (a shared executable name), its
// record never does.
bool belongs_to_other_game(const fs::path& candidate, const fs::path& games_root, const AppContext* app,
                           const GameLookup& game) {
  const auto own_games = own_games_folder(app);
  for (const auto& other : game.other_ids) {
    if (is_within(candidate, games_root / other)) return true;
    if (own_games && is_within(candidate, *own_games / other)) return true;
  }
  auto record = read_install_record(candidate);
  return record && record->game_id != game.layout.game_id;
}

// A complete copy beats a copy with the client, which beats one that only looks like the game.
std::optional<fs::path> best_candidate(const std::vector<fs::path>& list, const fs::path& games_root,
                                       const AppContext* app, const GameLookup& game) {
  const auto& layout = game.layout;
  const auto client_exe = layout.client && layout.client_exe
                              ? std::optional(fs::path(*layout.client) / *layout.client_exe)
                              : std::nullopt;
  const std::function<bool(const fs::path&)> passes[] = {
      [&](const fs::path& c) { return is_complete_install(c, layout); },
      [&](const fs::path& c) { return client_exe && is_nonempty_file(c / *client_exe); },
      [&](const fs::path& c) { return is_game_folder(c, layout); }};
  for (const auto& pass : passes)
    for (const auto& candidate : list)
      if (pass(candidate) && !belongs_to_other_game(candidate, games_root, app, game)) return candidate;
  return std::nullopt;
}

// The folder's record when it is this game's; another game's record tells nothing about this one.
std::optional<InstallRecord> own_record(const fs::path& folder, std::string_view game_id) {
  auto record = read_install_record(folder);
  if (record && record->game_id != game_id) return std::nullopt;
  return record;
}

}  // namespace

std::optional<fs::path> remembered_folder_file(const AppContext* app) {
  if (app)
    if (auto local = app->folders.app_local()) return *local / "last_game_dir.txt";
  // Reached with no application, or when the application cannot name its local data folder.
  if (auto variable = folders_of(app).localappdata_variable())
    return *variable / kAppIdentifier / "last_game_dir.txt";
  return std::nullopt;
}

std::optional<fs::path> registry_install_dir(const AppContext* app) {
  auto registry = registry_of(app);
  // The registry pointer may be null, which reads the same as having no stored value.
  auto value = registry ? registry->read_install_dir() : std::nullopt;
  if (!value || is_blank(*value)) return std::nullopt;
  return fs::path(std::string(trim(*value)));
}

void remember_install_folder(const AppContext* app, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  // Neither store holds bytes that are not UTF-8, and a lossy copy would name another folder.
  const auto raw = folder.string();
  if (!is_utf8(raw)) return;
  const auto text = std::string(trim(raw));
  if (text.empty()) return;
  if (auto file = remembered_folder_file(app)) {
    fs::create_directories(file->parent_path(), ec);
    auto old = read_small_file(*file);
    if (!old || trim(*old) != text) (void)replace_file_atomically(*file, text);
  }
  auto recorded = registry_install_dir(app);
  if (recorded && same_path(*recorded, folder)) return;
  if (auto registry = registry_of(app)) registry->write_install_dir(folder.string());
}

GameLookup game_lookup(const GameManifest& game, const Manifest* catalogue) {
  GameLookup lookup{game_layout(game), {}};
  if (catalogue)
    for (const auto& other : catalogue->games)
      if (other.id != game.id) lookup.other_ids.push_back(other.id);
  return lookup;
}

GameLookup game_lookup(std::string_view game_id, const Manifest* catalogue) {
  if (const GameManifest* game = catalogue ? find_game(*catalogue, game_id) : nullptr) return game_lookup(*game, catalogue);
  GameLookup lookup{game_layout(game_id), {}};
  if (catalogue)
    for (const auto& other : catalogue->games) lookup.other_ids.push_back(other.id);
  return lookup;
}

InstallLocation locate_install(const fs::path& games_root, const AppContext* app, const GameLookup& game) {
  const auto& layout = game.layout;
  const auto default_folder = games_root / layout.game_id;
  auto candidates = candidate_folders(games_root, app, layout);
  for (auto& candidate : candidates) candidate = client_folder_parent_or_self(candidate, layout);
  auto found = best_candidate(without_duplicates(candidates), games_root, app, game);
  if (!found)
    return {default_folder, own_record(default_folder, layout.game_id), is_game_folder(default_folder, layout)};

  if (layout.remembered) remember_install_folder(app, *found);
  auto in_found = own_record(*found, layout.game_id);
  auto in_default = own_record(default_folder, layout.game_id);
  std::optional<InstallRecord> record;
  if (in_found && in_default && is_newer_version(in_default->version, in_found->version)) {
    record = in_default;
  } else {
    record = in_found ? in_found : in_default;
  }
  return {*found, std::move(record), true};
}

}  // namespace kivo
