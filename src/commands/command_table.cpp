#include "commands/dispatcher.hpp"

namespace kivo {

void register_settings_commands(Dispatcher& d);

void register_all_commands(Dispatcher& d) {
  register_settings_commands(d);
}

}  // namespace kivo
