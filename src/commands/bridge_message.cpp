/*
 * Turns one raw message from the page into a checked BridgeMessage or a plain-text refusal, and
 * wraps command replies in the JSON envelopes sent back. parse_bridge_message runs the checks that
 * need only the raw bytes, size and nesting, before it builds a JSON tree, then hands the object
 * and its `type` to parse_fields, which copies out just the fields that type uses. Nothing is
 * carried out here: the caller acts on the result. Replies carry `ok`, with `value` beside true
 * and `error` beside false.
 */
#include "commands/bridge_message.hpp"

#include <fmt/format.h>

#include <array>

#include "commands/page_call_policy.hpp"
#include "common/json.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

using Refusal = std::unexpected<std::string>;

constexpr std::array kWindowOps = {"minimize", "toggle_maximize", "close", "start_drag", "start_resize"};
constexpr std::array kEdges = {"n", "s", "e", "w", "ne", "nw", "se", "sw"};
// No message of the page nests deeper than a few levels; copying or printing a much deeper one recurses
// once per level.
constexpr size_t kMaxNesting = 64;

// Whether the JSON text opens more than `limit` arrays or objects inside each other (strings skipped).
bool nested_deeper_than(std::string_view text, size_t limit) {
  // Works on raw text in one pass without recursion, so the check itself costs no stack. With a
  // limit of 64, the 64th open bracket passes and the 65th returns true.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it are still ignored. A backslash as the last byte just ends the loop.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard above matters because depth is unsigned: a stray closer at depth 0 would wrap it
      // and spoil the count. Unbalanced text is left for the JSON parser to refuse.
      --depth;
    }
  }
  return false;
}

// Covers space and C0, DEL through C1 up to the no-break space, the wider Unicode spaces, the line
// and paragraph separators, the zero-width space and the byte order mark.
bool is_blank_or_control(char32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200b) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// Blanks and control characters have no place in an address; a program given one may split it there.
// The text is valid UTF-8 (it came out of the JSON reader).
bool has_blank_or_control(std::string_view url) {
  for (size_t i = 0; i < url.size();) {
    auto lead = static_cast<unsigned char>(url[i]);
    // The lead byte gives the sequence length, which holds only because the text is valid UTF-8; a
    // stray continuation byte would be taken for a two-byte lead.
    size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
    // the bytes C2 A0, the lead gives 2, and (2 << 6) | 0x20 is 0xa0, a no-break space, so the
    // address is refused.
    char32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (size_t k = 1; k < length && i + k < url.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(url[i + k]) & 0x3f);
    if (is_blank_or_control(c)) return true;
    i += length;
  }
  return false;
}

template <size_t N>
bool one_of(const std::string& value, const std::array<const char*, N>& allowed) {
  for (const char* a : allowed)
    if (value == a) return true;
  return false;
}

// The text member `name`, or a refusal naming it.
std::expected<std::string, std::string> text_member(const Json& message, const char* name) {
  // A missing member, a null and a value of another type all get the same refusal; an empty text
  // passes.
  auto it = message.find(name);
  if (it == message.end() || !it->is_string()) return Refusal(fmt::format("bridge message needs a text `{}`", name));
  return it->get<std::string>();
}

std::expected<BridgeMessage, std::string> parse_fields(const Json& m, const std::string& type) {
  BridgeMessage out;
  if (type == "invoke") {
    auto command = text_member(m, "command");
    if (!command) return Refusal(command.error());
    out.command = *command;
    // Null counts as absent, so `args` keeps its default empty object and later code can rely on
    // having an object.
    if (auto it = m.find("args"); it != m.end() && !it->is_null()) {
      if (!it->is_object()) return Refusal(fmt::format("invalid args for command {}: expected an object", out.command));
      out.args = *it;
    }
    // Runs once the arguments are known to be an object, since page_call_refusal lets other shapes
    // through for the dispatcher to refuse.
    if (auto refused = page_call_refusal(out.command, out.args)) return Refusal(*refused);
    return out;
  }
  if (type == "window") {
    out.type = BridgeMessage::Type::Window;
    auto op = text_member(m, "op");
    if (!op) return Refusal(op.error());
    if (!one_of(*op, kWindowOps)) return Refusal(fmt::format("unknown window operation {}", *op));
    out.op = *op;
    // The other operations ignore any `edge` sent with them and leave the field empty.
    if (out.op == "start_resize") {
      auto edge = text_member(m, "edge");
      if (!edge || !one_of(*edge, kEdges)) return Refusal("start_resize needs an `edge` of n, s, e, w, ne, nw, se, sw");
      out.edge = *edge;
    }
    return out;
  }
  if (type == "pick_folder") {
    out.type = BridgeMessage::Type::PickFolder;
    auto title = text_member(m, "title");
    if (!title) return Refusal(title.error());
    out.text = *title;
    if (auto it = m.find("start"); it != m.end() && !it->is_null()) {
      if (!it->is_string()) return Refusal("bridge message needs `start` as text or null");
      out.start = it->get<std::string>();
    }
    return out;
  }
  if (type == "save_support_file") {
    out.type = BridgeMessage::Type::SaveSupportFile;
    auto game_id = text_member(m, "gameId");
    if (!game_id) return Refusal(game_id.error());
    if (!is_valid_game_id(*game_id)) return Refusal("save_support_file needs a `gameId` that is a game id");
    out.game_id = *game_id;
    return out;
  }
  if (type == "alert" || type == "confirm") {
    out.type = type == "alert" ? BridgeMessage::Type::Alert : BridgeMessage::Type::Confirm;
    auto message = text_member(m, "message");
    if (!message) return Refusal(message.error());
    out.text = *message;
    return out;
  }
  if (type == "open_url") {
    out.type = BridgeMessage::Type::OpenUrl;
    auto url = text_member(m, "url");
    if (!url) return Refusal(url.error());
    if (!url->starts_with("https://")) return Refusal("only https links open outside the launcher");
    if (has_blank_or_control(*url)) return Refusal("a link with blanks or control characters is not opened");
    out.text = *url;
    return out;
  }
  // Types that carry no fields; other members of such a message are ignored.
  static constexpr std::pair<const char*, BridgeMessage::Type> kBare[] = {
      {"update_check", BridgeMessage::Type::UpdateCheck},
      {"update_install", BridgeMessage::Type::UpdateInstall},
      {"first_frame", BridgeMessage::Type::FirstFrame}};
  for (const auto& [name, bare] : kBare) {
    if (type != name) continue;
    out.type = bare;
    return out;
  }
  return Refusal(fmt::format("unknown bridge message type {}", type));
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) return Refusal("bridge message too large");
  if (nested_deeper_than(text, kMaxNesting)) return Refusal("bridge message is nested too deeply");
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into a refusal.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return Refusal("bridge message is not a JSON object");
  auto type = text_member(message, "type");
  if (!type) return Refusal(type.error());
  return parse_fields(message, *type);
}

std::string bridge_value(const Json& value) {
  Json out = Json::object();
  out["ok"] = true;
  out["value"] = value;
  return json_text(out);
}

std::string bridge_refusal(std::string_view text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(text);
  return json_text(out);
}

std::string bridge_reply(const CommandReply& reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Value: return bridge_value(reply.value);
    case CommandReply::Kind::Rejected: return bridge_refusal(reply.text);
    // Here `error` is the JSON form of the LauncherError, while a rejected call has plain text
    // there. A reply of this kind must have its `error` set, as it is dereferenced unchecked.
    case CommandReply::Kind::Error: {
      Json out = Json::object();
      out["ok"] = false;
      out["error"] = reply.error->to_json();
      return json_text(out);
    }
  }
  return bridge_refusal("unknown reply");
}

}  // namespace kivo
