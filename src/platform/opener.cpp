#include "platform/opener.hpp"

#include "platform/detached_spawn.hpp"

namespace kivo {

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
  return spawn_detached({"xdg-open", url});
}

}  // namespace kivo
