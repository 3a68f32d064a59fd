#include "commands/page_call_policy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>

#include "common/text.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

constexpr std::string_view kLaunchOverrides[] = {"installPath", "sessionToken", "serverAddress"};

std::string refusal(std::string_view arg, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, why);
}

bool given(const Json& args, std::string_view name) {
  auto it = args.find(std::string(name));
  return it != args.end() && !it->is_null();
}

// The owner of `folder`, or of the nearest folder above it that exists (the one it would be created in),
// and whether that was the folder itself.
std::optional<std::pair<uid_t, bool>> owner_on_path(const std::filesystem::path& folder) {
  for (auto path = folder;; path = path.parent_path()) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return std::pair{st.st_uid, path == folder};
    if (path == path.parent_path()) return std::nullopt;
  }
}

// A folder of another user's, for a folder the page names (the games folder, a game's new folder).
std::optional<std::string> others_folder_refusal(std::string_view command, std::string_view arg, const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::filesystem::path folder(std::string(trim(value->get_ref<const std::string&>())));
  if (!folder.is_absolute()) return std::nullopt;  // the command itself refuses it
  auto owner = owner_on_path(folder.lexically_normal());
  if (!owner) return std::nullopt;
  auto [uid, exists] = *owner;
  // A folder still to be created becomes the user's; one made inside another user's folder would not stay so.
  if (uid == ::getuid() || (!exists && uid == 0)) return std::nullopt;
  return refusal(arg, command, fmt::format("{} belongs to another user; choose a folder of your own", folder.string()));
}

std::optional<std::string> install_dir_refusal(const Json& args) {
  auto settings = args.find("settings");
  if (settings == args.end() || !settings->is_object()) return std::nullopt;
  auto dir = settings->find("installDir");
  return others_folder_refusal("settings_update", "settings", dir == settings->end() ? nullptr : &*dir);
}

}  // namespace

std::optional<std::string> page_call_refusal(std::string_view command, const Json& args) {
  if (!args.is_object()) return std::nullopt;  // the dispatcher refuses it
  if (auto id = args.find("gameId"); id != args.end() && id->is_string() && !is_valid_game_id(id->get_ref<const std::string&>()))
    return refusal("gameId", command, "not a game id (1 to 64 of a-z, 0-9, '-' and '_')");
  if (command == "launch_game")
    for (auto name : kLaunchOverrides)
      if (given(args, name)) return refusal(name, command, "the launcher's page starts a game by its id alone");
  if (command == "settings_update") return install_dir_refusal(args);
  // The page names no file to write: the shell asks the player where (the "save_support_file" message).
  if (command == "save_support_file")
    return refusal("path", command, "the launcher asks the player where to save it");
  if (command == "move_game")
    if (auto target = args.find("targetDir"); target != args.end()) return others_folder_refusal(command, "targetDir", &*target);
  return std::nullopt;
}

}  // namespace kivo
