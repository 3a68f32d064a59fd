#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/folders.hpp"

namespace kivo {

// The session bus as a game in the sandbox may see it: GameMode's daemon and nothing else
// (xdg-dbus-proxy, talking to com.feralinteractive.GameMode only, on a socket of its own in a new folder
// of `scratch`). The proxy lives as long as the sandbox: bwrap keeps sandbox_end() open (--sync-fd) for
// as long as anything runs in it, and its closing ends the proxy, which then removes its folder; a
// launcher that exits meanwhile leaves it to end so. GameMode's client registers the game by a process
// descriptor, which means the same inside the sandbox's process numbering as outside.
class GameModeBus {
 public:
  // Fails, with a text for people, when xdg-dbus-proxy is not on the search path, there is no session
  // bus, or the proxy is not ready within a few seconds.
  static std::expected<std::unique_ptr<GameModeBus>, std::string> start(const EnvLookup& env,
                                                                        const std::filesystem::path& scratch);
  ~GameModeBus();
  GameModeBus(const GameModeBus&) = delete;
  GameModeBus& operator=(const GameModeBus&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  int sandbox_end() const { return sandbox_end_; }

 private:
  GameModeBus(std::filesystem::path socket, int sandbox_end) : socket_(std::move(socket)), sandbox_end_(sandbox_end) {}
  std::filesystem::path socket_;
  int sandbox_end_;
};

}  // namespace kivo
