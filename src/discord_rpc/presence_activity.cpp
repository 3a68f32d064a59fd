/*
 * Turns the JSON form of an activity into the matching variant, and the connection status into
 * JSON. The parser picks the variant by its mode, then reads the fields through one
 * ActivityReader, which records a problem and lets the reading go on. Only finish decides: it
 * returns the activity, or the first recorded problem as a validation error.
 */
#include "discord_rpc/presence_activity.hpp"

#include <fmt/format.h>

namespace kivo {
namespace {

// Strict member readers: absent and null read as "not given"; any other wrong type is refused.
class ActivityReader {
 public:
  // Keeps a reference, so the JSON object must outlive the reader.
  explicit ActivityReader(const Json& object) : object_(object) {}

  std::optional<std::string> opt_text(const char* key) {
    const Json* v = member(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return refuse(key, "a string");
    return v->get<std::string>();
  }

  // For required fields. The empty string returned for a missing or mistyped field is only a
  // placeholder, since the recorded problem makes finish discard the activity; an empty string in
  // the JSON itself is accepted.
  std::string text(const char* key) {
    if (!member(key)) {
      missing(key);
      return {};
    }
    return opt_text(key).value_or("");
  }

  std::optional<uint64_t> opt_unsigned(const char* key) {
    const Json* v = member(key);
    if (!v) return std::nullopt;
    auto whole = exact_unsigned(*v);
    if (!whole) return refuse(key, "a non-negative whole number");
    return whole;
  }

  Result<PresenceActivity> finish(PresenceActivity activity) {
    if (problem_) return fail(LauncherError::validation(*problem_));
    return activity;
  }

 private:
  const Json* member(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  std::nullopt_t refuse(const char* key, const char* expected) {
    // The first problem wins, so the order of the reads decides the message: {"mode": "patching",
    // "phase": 5} reports the missing game_title, not the wrong type of phase.
    if (!problem_) problem_ = fmt::format("invalid activity: `{}` must be {}", key, expected);
    return std::nullopt;
  }
  void missing(const char* key) {
    if (!problem_) problem_ = fmt::format("invalid activity: missing field `{}`", key);
  }

  const Json& object_;
  std::optional<std::string> problem_;
};

}  // namespace

Result<PresenceActivity> presence_activity_from_json(const Json& value) {
  if (!value.is_object()) return fail(LauncherError::validation("invalid activity: expected an object"));
  auto mode_it = value.find("mode");
  // A mode of the wrong type gets the same message as a missing one.
  if (mode_it == value.end() || !mode_it->is_string())
    return fail(LauncherError::validation("invalid activity: missing field `mode`"));
  const auto mode = mode_it->get<std::string>();
  ActivityReader r(value);
  if (mode == "idle") {
    IdleActivity a;
    a.game_title = r.opt_text("game_title");
    a.large_image_key = r.opt_text("large_image_key");
    return r.finish(a);
  }
  if (mode == "patching") {
    PatchingActivity a;
    a.game_title = r.text("game_title");
    a.phase = r.text("phase");
    a.percentage = r.opt_unsigned("percentage");
    return r.finish(a);
  }
  if (mode == "in_game") {
    InGameActivity a;
    a.game_title = r.text("game_title");
    a.status = r.text("status");
    a.details = r.opt_text("details");
    a.app_id = r.opt_text("app_id");
    a.large_image_key = r.opt_text("large_image_key");
    a.small_image_key = r.opt_text("small_image_key");
    a.start_timestamp = r.opt_unsigned("start_timestamp");
    return r.finish(a);
  }
  return fail(LauncherError::validation(
      fmt::format("invalid activity: unknown mode `{}`, expected one of `idle`, `patching`, `in_game`", mode)));
}

Json discord_status_to_json(const DiscordStatus& status) {
  Json out = Json::object();
  out["connected"] = status.connected;
  out["app_id"] = status.app_id;
  // Written as null when there is no error, so the key is present either way.
  out["last_error"] = status.last_error ? Json(*status.last_error) : Json(nullptr);
  return out;
}

}  // namespace kivo
