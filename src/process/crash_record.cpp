/*
 * Keeps one JSON file for each game with its last crash. Saving and loading build the path from
 * the game id in the same way, and both check the id first, because it becomes a file name.
 */
#include "process/crash_record.hpp"

#include <system_error>

#include "common/file_io.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// A crash payload is a summary and a bounded log tail; anything far larger is not one of ours.
constexpr size_t kMaxRecordBytes = 4 << 20;

fs::path record_path(const fs::path& local_folder, std::string_view game_id) {
  return local_folder / "crashes" / (std::string(game_id) + ".json");
}

}  // namespace

Status save_last_crash(const fs::path& local_folder, const GameProcessState& crashed, uint64_t at) {
  const auto game_id = crashed.payload.value("game_id", std::string());
  if (!is_valid_game_id(game_id)) return fail(LauncherError::validation("not a game id: " + game_id));
  std::error_code ec;
  fs::create_directories(local_folder / "crashes", ec);
  if (ec) return fail(LauncherError::io(ec));
  Json record = Json::object();
  record["at"] = at;
  // Copied after the time, so a payload with its own "at" would replace it.
  for (const auto& [key, value] : crashed.payload.items()) record[key] = value;
  return replace_file_atomically(record_path(local_folder, game_id), json_text(record, 2) + "\n", 0600);
}

std::optional<Json> load_last_crash(const fs::path& local_folder, std::string_view game_id) {
  if (!is_valid_game_id(game_id)) return std::nullopt;
  std::error_code ec;
  const auto path = record_path(local_folder, game_id);
  // The size is checked before the file is read into memory. For a missing file file_size returns
  // the largest value and sets `ec`, so either test ends here.
  if (fs::file_size(path, ec) > kMaxRecordBytes || ec) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc.is_object() || !doc.contains("at")) return std::nullopt;
  return doc;
}

}  // namespace kivo
