/*
 * Starts a filtering D-Bus proxy in front of the session bus and holds the pipe end that keeps it
 * alive. The proxy's byte on that pipe tells start() that the socket can be used, and closing the
 * read end later tells the proxy to stop. A detached thread, not the object, reaps the proxy and
 * clears its folder.
 */
#include "platform/linux/game_mode_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/program_search.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr int kReadyLimitMs = 5000;

}  // namespace

std::expected<std::unique_ptr<GameModeBus>, std::string> GameModeBus::start(const EnvLookup& env,
                                                                            const fs::path& scratch) {
  auto proxy = find_on_search_path("xdg-dbus-proxy", env);
  if (!proxy) return std::unexpected(std::string("xdg-dbus-proxy is not installed"));
  auto bus = env("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || is_blank(*bus)) return std::unexpected(std::string("there is no session bus"));
  std::string folder = (scratch / "kivo-bus-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return std::unexpected(fmt::format("could not make a folder for the bus: {}", std::strerror(errno)));
  // The proxy writes one byte into `ready` once it listens, and ends when the other end closes.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    fs::remove(folder);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  const fs::path socket = fs::path(folder) / "bus";
  // The number in --fd still holds in the proxy because keep_open clears close-on-exec on that
  // descriptor in the child.
  auto pid = spawn_child({*proxy, fmt::format("--fd={}", ready[1]), std::string(trim(*bus)), socket.string(), "--filter",
                          "--talk=com.feralinteractive.GameMode"},
                         {}, "/", {.keep_open = {ready[1]}});
  ::close(ready[1]);
  if (!pid) {
    ::close(ready[0]);
    fs::remove(folder);
    return std::unexpected(pid.error());
  }
  // Works on copies, since it may outlive the object. From here on a failure only has to close the
  // pipe: the folder goes once the proxy has ended.
  std::thread([pid = *pid, folder] {
    (void)wait_child(pid);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }).detach();
  pollfd watch{ready[0], POLLIN, 0};
  char byte = 0;
  // The write end is closed here by now, so a proxy that ends early wakes poll with a hang-up and
  // read gives 0, well before the 5 seconds are over.
  if (::poll(&watch, 1, kReadyLimitMs) != 1 || ::read(ready[0], &byte, 1) != 1) {
    ::close(ready[0]);  // which ends the proxy
    return std::unexpected(std::string("xdg-dbus-proxy did not get ready"));
  }
  return std::unique_ptr<GameModeBus>(new GameModeBus(socket, ready[0]));
}

GameModeBus::~GameModeBus() { ::close(sandbox_end_); }

}  // namespace kivo
