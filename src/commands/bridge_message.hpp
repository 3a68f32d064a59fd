#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace kivo {

// One message from the page, as ui/BRIDGE.md lists them; checked for shape before anything acts on it.
// Both shells speak this form: the window through script messages, kivoctl serve-page over HTTP.
struct BridgeMessage {
  enum class Type {
    Invoke, Window, PickFolder, SaveSupportFile, Alert, Confirm, OpenUrl, UpdateCheck, UpdateInstall, FirstFrame
  };
  Type type = Type::Invoke;
  std::string command;                // Invoke
  Json args = Json::object();         // Invoke
  std::string op;                     // Window: minimize, toggle_maximize, close, start_drag, start_resize
  std::string edge;                   // Window start_resize: n, s, e, w, ne, nw, se, sw
  std::string text;                   // PickFolder title, Alert/Confirm message, OpenUrl url
  std::optional<std::string> start;   // PickFolder start folder
  std::string game_id;                // SaveSupportFile: a catalogue id
};

// Larger messages are refused unread: no command takes more than a settings object.
inline constexpr size_t kMaxBridgeMessageBytes = 1 << 20;

// The message, or the plain-text refusal the page receives for it.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The reply envelopes, as compact JSON text.
std::string bridge_value(const Json& value);
std::string bridge_refusal(std::string_view text);
std::string bridge_reply(const CommandReply& reply);

}  // namespace kivo
