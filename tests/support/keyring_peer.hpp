#pragma once
#include <filesystem>
#include <string>

#include "support/shell_command.hpp"

namespace kivo::testing {

// Debian's gnome-keyring-daemon (its Secret Service only) on a private session bus of its own, for one
// test, its keyrings inside `folder`. It starts with the login keyring made (or opened) and unlocked with
// `password`. The bus starts the desktop's unlock prompt (gcr-prompter) on demand, on the display named
// with show_prompts_on() and on none before: without a display the prompt fails, which the keyring
// takes as refused.
class KeyringPeer {
 public:
  explicit KeyringPeer(const std::filesystem::path& folder, std::string password = "keyring-pass");
  ~KeyringPeer();
  KeyringPeer(const KeyringPeer&) = delete;
  KeyringPeer& operator=(const KeyringPeer&) = delete;

  bool started() const { return daemon_ > 0; }
  // "DBUS_SESSION_BUS_ADDRESS='…' ", for a command line's environment.
  std::string env() const;
  ShellRun on_bus(const std::string& command) const;

  void lock();
  // Stops and starts the daemon again: the login keyring opens with the password once more.
  void restart();
  // The daemon stops answering (SIGSTOP) until resume().
  void pause();
  void resume();
  void show_prompts_on(const std::string& display);
  // What the keyring holds for the launcher (the key as hex digits), or "" when nothing.
  std::string launcher_item() const;

 private:
  void start_daemon();
  bool wait_for_service(bool owned) const;

  std::filesystem::path folder_;
  std::string password_;
  std::string address_;
  int bus_ = 0;
  int daemon_ = 0;
};

}  // namespace kivo::testing
