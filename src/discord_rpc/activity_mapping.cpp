/*
 * Turns a presence activity into the JSON sent to Discord, and picks the application id and
 * failure text that go with it. std::visit selects the texts_for overload for the activity held,
 * which fills one common set of texts, and discord_activity_for writes that set out in a single
 * layout.
 */
#include "discord_rpc/activity_mapping.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace kivo {
namespace {

constexpr const char* kLauncherName = "Kivo Client";
constexpr const char* kDefaultLargeImage = "13191-photoroom";
constexpr const char* kDefaultSmallImage = "kivo_games_logo";

struct ActivityTexts {
  std::string name, details, state;
  uint64_t start = 0;
  std::string large_image, large_text, small_image, small_text;
};

// Falls back for a missing or empty key; a key of blanks only is passed on as it is.
std::string key_or(const std::optional<std::string>& key, const char* fallback) {
  return key && !key->empty() ? *key : fallback;
}

// The three overloads share one parameter list so that the visitor can call whichever fits; each
// leaves unnamed the time it does not use.
ActivityTexts texts_for(const IdleActivity& a, uint64_t launcher_start, uint64_t) {
  bool titled = a.game_title && !is_blank(*a.game_title);
  return {kLauncherName, "Browsing Launcher", titled ? "Viewing " + *a.game_title : "In Library", launcher_start,
          key_or(a.large_image_key, kDefaultLargeImage), kLauncherName, kDefaultSmallImage, "Online"};
}

// The start time is `now`, so each new mapping starts the elapsed time afresh.
ActivityTexts texts_for(const PatchingActivity& a, uint64_t, uint64_t now) {
  // Phase "Unpacking" at 40 gives "Unpacking (40%)"; without a percentage the phase stands alone.
  auto state = a.percentage ? fmt::format("{} ({}%)", a.phase, *a.percentage) : a.phase;
  return {kLauncherName, "Updating " + a.game_title, state, now,
          kDefaultLargeImage, a.game_title, kDefaultSmallImage, "Patching"};
}

// The details are trimmed, while a status that is not blank is shown unchanged, both as the state
// and as the small image's text.
ActivityTexts texts_for(const InGameActivity& a, uint64_t, uint64_t now) {
  auto details = a.details && !is_blank(*a.details) ? std::string(trim(*a.details)) : "In Match";
  auto state = is_blank(a.status) ? std::string("Playing") : a.status;
  return {a.game_title, details, state, a.start_timestamp.value_or(now),
          key_or(a.large_image_key, kDefaultLargeImage), a.game_title,
          key_or(a.small_image_key, kDefaultSmallImage), state};
}

}  // namespace

Json discord_activity_for(const PresenceActivity& activity, uint64_t launcher_start, uint64_t now) {
  auto t = std::visit([&](const auto& a) { return texts_for(a, launcher_start, now); }, activity);
  Json out = Json::object();
  out["name"] = t.name;
  out["details"] = t.details;
  out["state"] = t.state;
  // The doubled braces make an object: a list of pairs that each begin with a string is read as
  // keys and values.
  out["timestamps"] = {{"start", t.start}};
  out["assets"] = {{"large_image", t.large_image}, {"large_text", t.large_text},
                   {"small_image", t.small_image}, {"small_text", t.small_text}};
  out["type"] = 0;
  return out;
}

// Only a game can bring its own id, trimmed here; a blank one counts as none.
std::string desired_app_id(const PresenceActivity& activity, const std::string& default_app_id) {
  if (const auto* in_game = std::get_if<InGameActivity>(&activity))
    if (in_game->app_id && !is_blank(*in_game->app_id)) return std::string(trim(*in_game->app_id));
  return default_app_id;
}

std::string send_failure_prefix(const PresenceActivity& activity) {
  // index() follows the order of the alternatives in PresenceActivity, so reordering them means
  // changing these cases too.
  switch (activity.index()) {
    case 0: return "Failed to set idle activity: ";
    case 1: return "Failed to set patching activity: ";
    default: return "Failed to set in-game activity: ";
  }
}

}  // namespace kivo
