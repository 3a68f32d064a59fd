/*
 * Answers the page's bridge messages where there is no launcher window. Each message is parsed,
 * then either run through the dispatcher or logged and given a fixed answer, and each path returns
 * a reply, so the page is not left waiting.
 */
#include "cli/serve_page_bridge.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "commands/bridge_message.hpp"

namespace kivo {
namespace {

// Goes to standard error, because standard output carries the page's address. Flushed so the log
// keeps pace with the page.
void log_line(const std::string& text) {
  std::fprintf(stderr, "[serve-page] %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string ServePageBridge::handle(std::string_view message_text) {
  auto message = parse_bridge_message(message_text);
  // Text that does not parse is refused with the parser's reason and reaches no command.
  if (!message) return bridge_refusal(message.error());
  using Type = BridgeMessage::Type;
  switch (message->type) {
    case Type::Invoke:
      return bridge_reply(dispatcher_.call_and_wait(message->command, message->args));
    case Type::Window:
      log_line(fmt::format("window {}{}{} (not performed)", message->op, message->edge.empty() ? "" : " ", message->edge));
      return bridge_value(nullptr);
    case Type::PickFolder:
      log_line(fmt::format("pick folder \"{}\" -> {}", message->text, pick_folder_.value_or("nothing")));
      // Null tells the page that nothing was chosen, as if the user had closed the chooser.
      return bridge_value(pick_folder_ ? Json(*pick_folder_) : Json(nullptr));
    case Type::SaveSupportFile:
      log_line(fmt::format("save support file of {} -> {}", message->game_id, save_file_.value_or("nothing")));
      // Without a configured file the command is not run at all.
      if (!save_file_) return bridge_value(nullptr);
      return bridge_reply(dispatcher_.call_and_wait("save_support_file", {{"gameId", message->game_id}, {"path", *save_file_}}));
    case Type::Alert:
      log_line(fmt::format("alert: {}", message->text));
      return bridge_value(nullptr);
    case Type::Confirm:
      log_line(fmt::format("confirm (answered yes): {}", message->text));
      // Nobody is there to ask, so whatever the page wants confirmed goes ahead.
      return bridge_value(true);
    case Type::OpenUrl:
      log_line(fmt::format("open {} (not performed)", message->text));
      return bridge_value(nullptr);
    case Type::UpdateCheck:
      // Matches the refusal of UpdateInstall below: no update is offered, and none can be
      // installed.
      return bridge_value(Json{{"available", false}});
    case Type::UpdateInstall:
      return bridge_refusal("No launcher update is available.");
    case Type::FirstFrame:
      log_line("first frame");
      return bridge_value(nullptr);
  }
  // Reached only by a type that has no case above.
  return bridge_refusal("unknown bridge message");
}

}  // namespace kivo
