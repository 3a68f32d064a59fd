#include "cli/serve_page_bridge.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>

namespace kivo {

Json bridge_ok(Json value) {
  Json out = Json::object();
  out["ok"] = true;
  out["value"] = std::move(value);
  return out;
}

Json bridge_refusal(std::string text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::move(text);
  return out;
}

namespace {

void log_line(const std::string& text) {
  std::fprintf(stderr, "[serve-page] %s\n", text.c_str());
  std::fflush(stderr);
}

std::string text_member(const Json& message, const char* name) {
  const auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json ServePageBridge::invoke(const Json& message) {
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return bridge_refusal("An invoke message needs a command name.");
  const auto args = message.find("args");
  const Json arguments = args == message.end() || args->is_null() ? Json::object() : *args;
  if (!arguments.is_object()) return bridge_refusal("The arguments of a command must be a JSON object.");
  auto reply = dispatcher_.call_and_wait(command->get<std::string>(), arguments);
  switch (reply.kind) {
    case CommandReply::Kind::Value:
      return bridge_ok(std::move(reply.value));
    case CommandReply::Kind::Error: {
      Json out = Json::object();
      out["ok"] = false;
      out["error"] = std::move(reply.value);
      return out;
    }
    case CommandReply::Kind::Rejected:
      return bridge_refusal(reply.text);
  }
  return bridge_refusal("Unknown reply.");
}

Json ServePageBridge::handle(const Json& message) {
  if (!message.is_object()) return bridge_refusal("A bridge message must be a JSON object.");
  const auto type = text_member(message, "type");
  if (type == "invoke") return invoke(message);
  if (type == "window") {
    const auto edge = text_member(message, "edge");
    log_line(fmt::format("window {}{}{} (not performed)", text_member(message, "op"), edge.empty() ? "" : " ", edge));
    return bridge_ok(nullptr);
  }
  if (type == "pick_folder") {
    log_line(fmt::format("pick folder \"{}\" -> {}", text_member(message, "title"), pick_folder_.value_or("nothing")));
    return bridge_ok(pick_folder_ ? Json(*pick_folder_) : Json(nullptr));
  }
  if (type == "alert") {
    log_line(fmt::format("alert: {}", text_member(message, "message")));
    return bridge_ok(nullptr);
  }
  if (type == "confirm") {
    log_line(fmt::format("confirm (answered yes): {}", text_member(message, "message")));
    return bridge_ok(true);
  }
  if (type == "open_url") {
    const auto url = text_member(message, "url");
    if (!url.starts_with("https://")) return bridge_refusal("Only https addresses can be opened.");
    log_line(fmt::format("open {} (not performed)", url));
    return bridge_ok(nullptr);
  }
  if (type == "update_check") return bridge_ok(Json{{"available", false}});
  if (type == "update_install") return bridge_refusal("No launcher update is available.");
  if (type == "first_frame") {
    log_line("first frame");
    return bridge_ok(nullptr);
  }
  return bridge_refusal(fmt::format("Unknown bridge message type \"{}\".", type));
}

std::string new_bridge_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool token_matches(std::string_view expected, std::string_view given) {
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace kivo
