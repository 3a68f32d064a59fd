/*
 * Runs xdg-open detached on a URL and turns its exit status, if one comes in time, into success or
 * failure.
 */
#include "platform/opener.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "platform/detached_spawn.hpp"
#include "platform/linux/program_search.hpp"

namespace kivo {

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
  const auto program = find_on_search_path("xdg-open", env_);
  if (!program) return std::unexpected(std::string("xdg-open was not found on PATH"));
  // Shared with the exit callback, which may run after a timeout has ended open_url, when a plain
  // local promise would be gone.
  auto verdict = std::make_shared<std::promise<int>>();
  auto status = verdict->get_future();
  if (auto started = spawn_detached({*program, url}, [verdict](int code) { verdict->set_value(code); }); !started)
    return started;
  if (status.wait_for(verdict_wait_) == std::future_status::timeout) return {};
  if (int code = status.get(); code != 0)
    return std::unexpected(fmt::format("xdg-open could not open the page (exit status {})", code));
  return {};
}

}  // namespace kivo
