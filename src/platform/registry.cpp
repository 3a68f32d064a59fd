/*
 * Keeps the install folder under one key of a JSON file: a read gives nothing on any failure, and
 * a write merges the key into the old object and replaces the whole file.
 */
#include "platform/registry.hpp"

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;

std::optional<fs::path> JsonFileRegistry::file() const {
  auto dir = folders_.app_roaming();
  if (!dir) return std::nullopt;
  return *dir / "registry.json";
}

std::optional<std::string> JsonFileRegistry::read_install_dir() const {
  auto path = file();
  if (!path) return std::nullopt;
  auto text = read_small_file(*path);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is_object() turns away just
  // as it does an array.
  auto doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("InstallDir");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void JsonFileRegistry::write_install_dir(const std::string& folder) {
  // JSON text holds only UTF-8, and a lossy copy would name another folder: such a path is not remembered.
  if (!is_utf8(folder)) return;
  auto path = file();
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // Other keys of an existing object survive the write; without a readable object there, the file
  // starts again from {}.
  Json doc = Json::object();
  if (auto text = read_small_file(*path)) {
    auto old = Json::parse(*text, nullptr, false);
    if (old.is_object()) doc = std::move(old);
  }
  doc["InstallDir"] = folder;
  (void)replace_file_atomically(*path, json_text(doc, 2));
}

}  // namespace kivo
