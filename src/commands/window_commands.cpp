/*
 * Registers the command that hides the main window on the calling thread and replies null.
 */
#include "commands/dispatcher.hpp"

namespace kivo {

void register_window_commands(Dispatcher& d) {
  d.add({"minimize_to_tray", RunMode::Sync, {Managed::App}, {}, [](AppContext& app, const CommandArgs&) -> Result<Json> {
           app.window->hide_main();
           return Json(nullptr);
         }});
}

}  // namespace kivo
