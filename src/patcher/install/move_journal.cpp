#include "patcher/install/move_journal.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "patcher/install/download_names.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSteps[] = {"copying", "placed", "switched"};

std::optional<fs::path> journal_file(const Folders& folders, std::string_view game_id) {
  auto local = folders.app_local();
  if (!local) return std::nullopt;
  return *local / fmt::format("move_{}.json", sanitize_for_file_name(game_id));
}

std::optional<fs::path> folders_file(const Folders& folders) {
  auto local = folders.app_local();
  if (!local) return std::nullopt;
  return *local / "game_folders.json";
}

// A missing, unreadable or damaged file holds nothing.
Json read_object(const std::optional<fs::path>& file) {
  auto text = file ? read_file(*file) : Result<std::string>(std::string());
  if (!text) return Json::object();
  auto doc = parse_json(*text);
  return doc.is_object() ? doc : Json::object();
}

Status write_object(const std::optional<fs::path>& file, const Json& doc) {
  if (!file) return fail(LauncherError::io("no local data folder to keep the game's folder in"));
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  return replace_file_atomically(*file, json_text(doc, 2));
}

std::optional<std::string> string_at(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

}  // namespace

std::optional<MoveJournal> read_move_journal(const Folders& folders, std::string_view game_id) {
  const auto doc = read_object(journal_file(folders, game_id));
  auto id = string_at(doc, "game_id"), from = string_at(doc, "from"), to = string_at(doc, "to"),
       staging = string_at(doc, "staging"), step = string_at(doc, "step");
  if (!id || *id != game_id || !from || !to || !staging || !step) return std::nullopt;
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (*step == kSteps[i]) return MoveJournal{*id, *from, *to, *staging, static_cast<MoveStep>(i)};
  return std::nullopt;
}

Status write_move_journal(const Folders& folders, const MoveJournal& journal) {
  Json doc = Json::object();
  doc["game_id"] = journal.game_id;
  doc["from"] = journal.from.string();
  doc["to"] = journal.to.string();
  doc["staging"] = journal.staging.string();
  doc["step"] = kSteps[static_cast<size_t>(journal.step)];
  return write_object(journal_file(folders, journal.game_id), doc);
}

void remove_move_journal(const Folders& folders, std::string_view game_id) {
  std::error_code ec;
  if (auto file = journal_file(folders, game_id)) fs::remove(*file, ec);
}

std::optional<fs::path> moved_game_folder(const Folders& folders, std::string_view game_id) {
  auto folder = string_at(read_object(folders_file(folders)), std::string(game_id).c_str());
  return folder ? std::optional<fs::path>(*folder) : std::nullopt;
}

Status set_moved_game_folder(const Folders& folders, std::string_view game_id, const fs::path& folder) {
  const auto file = folders_file(folders);
  Json doc = read_object(file);
  doc[std::string(game_id)] = folder.string();
  return write_object(file, doc);
}

}  // namespace kivo
