// A bridge message as a page (or a script injected into it, or any client with serve-page's token) may
// send it. Every message gets an answer: an accepted one holds only what its type allows (a known window
// operation, an https link without blanks, a command call the page's policy lets through), and written
// again as JSON it is accepted the same; the reply envelopes are JSON objects with `ok`.
#include <string_view>

#include "commands/bridge_message.hpp"
#include "commands/page_call_policy.hpp"
#include "common/json.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool same(const BridgeMessage& a, const BridgeMessage& b) {
  return a.type == b.type && a.command == b.command && a.args == b.args && a.op == b.op && a.edge == b.edge &&
         a.text == b.text && a.start == b.start;
}

bool is_envelope(const std::string& text, bool ok) {
  auto doc = parse_json(text);
  return !doc.is_discarded() && doc.is_object() && doc.value("ok", !ok) == ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_bridge_message(text);
  if (!message) {
    require(!message.error().empty(), "a refusal says why");
    require(is_envelope(bridge_refusal(message.error()), false), "a refusal is an envelope");
    return 0;
  }
  using Type = BridgeMessage::Type;
  switch (message->type) {
    case Type::Invoke:
      require(message->args.is_object() && !page_call_refusal(message->command, message->args), "a call the policy lets through");
      break;
    case Type::Window:
      require(message->op != "start_resize" || !message->edge.empty(), "a resize names its edge");
      break;
    case Type::OpenUrl:
      require(message->text.starts_with("https://") && message->text.find_first_of(" \t\r\n") == std::string::npos,
              "an https link without blanks");
      break;
    default: break;
  }
  Json rewritten = parse_json(text);
  auto again = parse_bridge_message(json_text(rewritten));
  require(again && same(*again, *message), "the message written again reads the same");
  require(is_envelope(bridge_value(message->args), true), "a value is an envelope");
  return 0;
}
