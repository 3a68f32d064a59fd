#include "process/launcher_config.hpp"

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace kivo {
namespace {

// A null object gives null, so lookups can be nested without a check between them.
const Json* member(const Json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &*it;
}

const std::string* string_member(const Json* object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The profile consults first, then the top level; only a string counts.
const std::string* profiled_string(const Json* profile, const Json* top, std::string_view profile_key,
                                   std::string_view top_key) {
  if (const auto* value = string_member(profile, profile_key)) return value;
  return string_member(top, top_key);
}

std::string server_address(const Json* profile, const Json* top, const Deployment& deploy) {
  const std::string* value = profiled_string(profile, top, "host", "server_ip");
  if (!value) return deploy.game_server;
  auto trimmed = trim(*value);
  if (trimmed.empty() || trimmed == deploy.retired_game_server) return deploy.game_server;
  return *value;
}

// A profile that names game_port decides the port even when its value is unusable.
std::string server_port(const Json* profile, const Json* top) {
  // With a list as the profile's game_port and 4000 as the top-level server_port, no port is taken
  // and the result is 30083, not 4000.
  const Json* value = member(profile, "game_port");
  if (!value) value = member(top, "server_port");
  std::string port;
  if (auto number = value ? exact_unsigned(*value) : std::nullopt)
    port = std::to_string(*number);
  else if (value && value->is_string())
    port = value->get<std::string>();
  return is_blank(port) ? std::string("30083") : port;
}

}  // namespace

std::optional<Json> load_launcher_config(const std::filesystem::path& game_folder) {
  auto text = read_small_file(game_folder / kLauncherConfigFile);
  if (!text) return std::nullopt;
  auto parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

LauncherConfig read_launcher_config(const std::filesystem::path& game_folder, const Deployment& deploy) {
  auto config = load_launcher_config(game_folder);
  const Json* top = config ? &*config : nullptr;
  // Without a string in active_profile the profile is prod; a name that profiles lacks gives null,
  // which leaves only the top level.
  const std::string* profile_name = string_member(top, "active_profile");
  const Json* profile = member(member(top, "profiles"), profile_name ? *profile_name : std::string("prod"));

  LauncherConfig out;
  if (const auto* renderer = string_member(top, "renderer")) out.renderer = *renderer;
  out.server_address = server_address(profile, top, deploy);
  out.server_port = server_port(profile, top);
  // A blank name in the profile still hides the top-level one, and the default then stays.
  if (const auto* name = profiled_string(profile, top, "server_name", "server_name"); name && !is_blank(*name))
    out.server_name = *name;
  return out;
}

}  // namespace kivo
