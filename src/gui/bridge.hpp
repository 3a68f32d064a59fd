#pragma once
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "commands/dispatcher.hpp"
#include "commands/bridge_message.hpp"
#include "gui/main_window.hpp"

namespace kivo {

// What the page may reach besides the commands: the self-update hooks and the start-up report.
struct BridgeHooks {
  // Answers with the reply envelope text (see bridge_message.hpp) on the main thread.
  std::function<void(std::function<void(std::string)>)> update_check;
  std::function<void(std::function<void(std::string)>)> update_install;
  std::function<void()> first_frame;
};

// The page's side of the shell: the script message handler "kivo" (answered through the message's own
// reply), and the user script that defines `window.__kivoBridge` in the top frame of the page's origin
// and seals that frame's messages. Messages from any other frame or origin are refused. Thread contract: main thread; command replies that end on
// the core's pool come back to the main loop before they answer the page.
class Bridge {
 public:
  Bridge(WebKitUserContentManager* content, MainWindow& window, Dispatcher& dispatcher, Opener& opener,
         BridgeHooks hooks, const std::string& page_origin);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  void handle(const BridgeMessage& message, std::function<void(std::string)> answer);
  void window_operation(const BridgeMessage& message);
  void save_support_file(const std::string& game_id, std::function<void(std::string)> answer);

  MainWindow& window_;
  Dispatcher& dispatcher_;
  Opener& opener_;
  BridgeHooks hooks_;
  std::string seal_;  // the per-run secret of the page's top frame
};

}  // namespace kivo
