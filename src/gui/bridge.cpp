#include "gui/bridge.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "commands/bridge_token.hpp"
#include "gui/page_policy.hpp"
#include "process/support_bundle.hpp"

namespace kivo {
namespace {

// Defined before any page script runs, in the top frame of the page's origin only. Besides the event
// inbox it seals the message handler: every message of this frame goes out as the per-run seal followed
// by the message's JSON text. A frame of another origin has a message handler of its own, unsealed, and
// cannot read this one's seal. Writing the JSON here also means a message the page cannot write (too
// deeply nested, circular) still reaches the shell, empty, and gets its refusal.
constexpr const char* kBridgeScript = R"JS(
(function (seal) {
  if (window.__kivoBridge) return;
  var pending = [];
  window.__kivoBridge = {
    pending: pending,
    deliver: function (batch) { if (pending.length < 256) pending.push(batch); }
  };
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  Object.defineProperty(handler, "postMessage", {
    value: function (message) {
      var text = "";
      try { text = JSON.stringify(message) || ""; } catch (e) { text = ""; }
      return post(seal + text);
    }
  });
}))JS";

// A stored reply, answered once, later, on the main loop, whichever thread the answer comes from; it
// frees itself there too, so WebKit's objects are released on the thread that owns them.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void answer_on_main_loop(PendingReply* pending, std::string envelope) {
  struct Delivery {
    PendingReply* pending;
    std::string envelope;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        delivery->pending->answer(delivery->envelope);
        delete delivery->pending;
        return G_SOURCE_REMOVE;
      },
      new Delivery{pending, std::move(envelope)}, nullptr);
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* content, MainWindow& window, Dispatcher& dispatcher, Opener& opener,
               BridgeHooks hooks, const std::string& page_origin)
    : window_(window), dispatcher_(dispatcher), opener_(opener), hooks_(std::move(hooks)), seal_(new_bridge_token()) {
  std::string pattern = user_content_pattern(page_origin);
  const char* allow[] = {pattern.c_str(), nullptr};
  std::string source = fmt::format("{}(\"{}\");", kBridgeScript, seal_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::kivo", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kivo", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  auto* pending = new PendingReply(reply, jsc_value_get_context(value));
  auto answer = [pending](std::string envelope) { answer_on_main_loop(pending, std::move(envelope)); };
  const char* uri = webkit_web_view_get_uri(self->window_.view());
  std::string text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  // The seal proves the message comes from the page's own top frame; the view's address, that the page
  // loaded there is still the launcher's.
  std::string_view seal(text.data(), std::min(text.size(), self->seal_.size()));
  if (!uri || !self->window_.is_page_origin(uri) || !token_matches(self->seal_, seal)) {
    answer(bridge_refusal("messages are accepted from the launcher's own page only"));
    return TRUE;
  }
  auto message = parse_bridge_message(std::string_view(text).substr(self->seal_.size()));
  if (!message)
    answer(bridge_refusal(message.error()));
  else
    self->handle(*message, std::move(answer));
  return TRUE;
}

void Bridge::handle(const BridgeMessage& message, std::function<void(std::string)> answer) {
  using Type = BridgeMessage::Type;
  switch (message.type) {
    case Type::Invoke:
      dispatcher_.call(message.command, message.args,
                       [answer](CommandReply reply) { answer(bridge_reply(reply)); });
      return;
    case Type::Window:
      window_operation(message);
      return answer(bridge_value(nullptr));
    case Type::PickFolder:
      return window_.pick_folder(message.text, message.start, [answer](std::optional<std::string> path) {
        answer(bridge_value(path ? Json(*path) : Json(nullptr)));
      });
    case Type::SaveSupportFile:
      return save_support_file(message.game_id, std::move(answer));
    case Type::Alert:
      return window_.alert(message.text, [answer] { answer(bridge_value(nullptr)); });
    case Type::Confirm:
      return window_.confirm(message.text, [answer](bool yes) { answer(bridge_value(yes)); });
    case Type::OpenUrl:
      if (auto opened = opener_.open_url(message.text); !opened) return answer(bridge_refusal(opened.error()));
      return answer(bridge_value(nullptr));
    case Type::UpdateCheck:
      return hooks_.update_check(std::move(answer));
    case Type::UpdateInstall:
      return hooks_.update_install(std::move(answer));
    case Type::FirstFrame:
      if (hooks_.first_frame) hooks_.first_frame();
      return answer(bridge_value(nullptr));
  }
}

// The player chooses where; the core writes the file there. Nothing chosen answers null.
void Bridge::save_support_file(const std::string& game_id, std::function<void(std::string)> answer) {
  window_.choose_new_file("Save support file", support_file_name(game_id),
                          [&dispatcher = dispatcher_, game_id, answer = std::move(answer)](std::optional<std::string> path) {
                            if (!path) return answer(bridge_value(nullptr));
                            dispatcher.call("save_support_file", {{"gameId", game_id}, {"path", *path}},
                                             [answer](CommandReply reply) { answer(bridge_reply(reply)); });
                          });
}

void Bridge::window_operation(const BridgeMessage& message) {
  if (message.op == "minimize") return window_.minimize();
  if (message.op == "toggle_maximize") return window_.toggle_maximize();
  if (message.op == "close") return window_.request_close();
  if (message.op == "start_drag") return window_.start_drag();
  if (message.op == "start_resize") return window_.start_resize(message.edge);
}

}  // namespace kivo
