#include "common/json.hpp"

#include "common/text.hpp"

namespace kivo {
namespace {

std::string valid_text(std::string text) { return is_utf8(text) ? std::move(text) : lossy_utf8(text); }

}  // namespace

Json with_valid_utf8(Json value) {
  if (value.is_string()) return valid_text(value.get<std::string>());
  if (value.is_array()) {
    for (auto& item : value) item = with_valid_utf8(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto& member : value.items()) out[valid_text(member.key())] = with_valid_utf8(std::move(member.value()));
  return out;
}

}  // namespace kivo
