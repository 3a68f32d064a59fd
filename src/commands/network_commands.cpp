#include "app/network_state.hpp"
#include "commands/dispatcher.hpp"

namespace kivo {

// Async: the first question starts the metered check, which may wait a little for the system's answer.
void register_network_commands(Dispatcher& d) {
  d.add({"get_network_state", RunMode::Async, {Managed::App}, {},
         [](AppContext& app, const CommandArgs&) -> Result<Json> { return network_view_reply(app.network->view()); }});
}

}  // namespace kivo
