/*
 * Gathers the command groups into one dispatcher. The register functions are declared here rather
 * than in headers, so a new group needs both a declaration and a call in this table; without the
 * call its commands are not added, and nothing fails at build time.
 */
#include "commands/dispatcher.hpp"

namespace kivo {

void register_settings_commands(Dispatcher& d);
void register_patcher_commands(Dispatcher& d);
void register_auth_commands(Dispatcher& d);
void register_discord_commands(Dispatcher& d);
void register_ping_commands(Dispatcher& d);
void register_process_commands(Dispatcher& d);
void register_install_commands(Dispatcher& d);
void register_window_commands(Dispatcher& d);
void register_network_commands(Dispatcher& d);
void register_play_time_commands(Dispatcher& d);

void register_all_commands(Dispatcher& d) {
  register_settings_commands(d);
  register_patcher_commands(d);
  register_auth_commands(d);
  register_discord_commands(d);
  register_ping_commands(d);
  register_process_commands(d);
  register_install_commands(d);
  register_window_commands(d);
  register_network_commands(d);
  register_play_time_commands(d);
}

}  // namespace kivo
