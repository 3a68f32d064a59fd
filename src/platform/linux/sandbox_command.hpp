#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/game_starter.hpp"
#include "platform/linux/start_command.hpp"

namespace kivo {

// What a sandboxed start shows beyond the system folders (read-only), the display (X11 and Wayland
// sockets, the X authority file), sound (PulseAudio and PipeWire sockets), the GPU (/dev/dri, NVIDIA's
// devices) and the player's fonts.
struct SandboxPlan {
  GameSandbox game;                                 // the game's folder (writable), the private home, the network
  std::vector<std::filesystem::path> writable;      // more folders and files shown writable (the Wine prefix, a report)
  std::vector<std::filesystem::path> readable;      // more shown read-only (the launcher's starter)
  std::vector<std::string> programs;                // what the command runs, which the sandbox must show
  std::optional<std::filesystem::path> session_bus;  // a socket shown as the session bus; none: no session bus
  int keep_open_fd = -1;  // a descriptor of bwrap's kept open while anything in the sandbox runs
  // When given, the command runs as a child subreaper (see ChildOptions) that finds its own process id, as
  // the sandbox numbers it, in this variable.
  const char* reaper_pid_variable = nullptr;
};

// Debian's bubblewrap (`bwrap` on the search path) when it can make the sandbox's namespaces here (tried
// at once, with the network's or without); otherwise why not, for people: not installed, or bwrap's own
// words (user namespaces turned off, for one).
std::expected<std::string, std::string> find_sandbox(const EnvLookup& env, bool network);

// `planned` run by `bwrap` in the sandbox of `plan`: its own user, process and (without network) network
// namespaces, a session of its own (no terminal to type into), the private home at the player's HOME
// path, empty /tmp and runtime folder but for the display's and sound's sockets, XDG folder variables
// unset so that everything defaults into the private home. The same working folder, environment and
// arguments; bwrap ends with the command's status (128 + N for a signal N) as soon as the command ends,
// while whatever it left behind in the sandbox runs on by itself. Fails when something the sandbox must
// show would show the player's home folder, or a program lies outside what it shows.
std::expected<StartCommand, std::string> sandboxed_command(const StartCommand& planned, const SandboxPlan& plan,
                                                           const std::string& bwrap, const EnvLookup& env);

}  // namespace kivo
