/*
 * Builds one JSON document about a game from the launcher's state, the game folder and the system,
 * strips secrets from it and can write it to disk. The fixed members are gathered once; only the
 * log tails are rebuilt, with a smaller byte budget on each pass, until the text fits. Secrets are
 * replaced in the serialized text and not in the single members, so a new member is covered
 * without code of its own. Saving uses the same text and reports its final length.
 */
#include "process/support_bundle.hpp"

#include <algorithm>
#include <regex>

#include "app/settings.hpp"
#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "platform/game_starter.hpp"
#include "platform/system_description.hpp"
#include "process/crash_logs.hpp"
#include "process/crash_record.hpp"
#include "process/diagnostics.hpp"
#include "process/game_target.hpp"
#include "process/play_time.hpp"
#include "update/self_update.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Applies together with the byte budget: whichever limit is reached first decides how much of a
// log is kept.
constexpr size_t kTailLines = 200;
// Each log's tail starts at this many bytes and shrinks until the whole file fits the limit; without
// tails it always fits: every other text is bounded by kMaxRecordBytes, whose JSON form (every byte
// written as \u00XX at worst) three times over stays far below the limit.
constexpr size_t kTailBudgets[] = {96 << 10, 24 << 10, 4 << 10, 0};
constexpr size_t kMaxRecordBytes = 32 << 10;

// The end of `text`, at most `budget` bytes of it, starting at a line.
std::string last_bytes(const std::string& text, size_t budget) {
  // The search for a line break starts at the cut, so the partial line there is dropped:
  // "ab\ncd\nef" with a budget of 4 is cut at the "d" and gives "ef". Without a break after the
  // cut, exactly the last `budget` bytes are returned.
  if (text.size() <= budget) return text;
  auto start = text.find('\n', text.size() - budget);
  return start == std::string::npos ? text.substr(text.size() - budget) : text.substr(start + 1);
}

// The last lines of a log, as valid UTF-8, within `budget` bytes.
Json log_tail(const fs::path& file, size_t budget) {
  auto text = read_file(file);
  Json lines = Json::array();
  if (!text) return lines;
  std::vector<std::string> kept;
  const std::string clipped = last_bytes(*text, budget);
  std::string_view rest = clipped;
  while (!rest.empty()) {
    auto line = rest.substr(0, rest.find('\n'));
    // Steps over the line break as well. A log that ends in a break therefore leaves nothing
    // behind and adds no empty last line.
    rest = line.size() < rest.size() ? rest.substr(line.size() + 1) : std::string_view();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    kept.push_back(lossy_utf8(line));
  }
  // With 250 lines kept, the copy starts at index 50; with 200 or fewer it starts at 0.
  for (size_t i = kept.size() > kTailLines ? kept.size() - kTailLines : 0; i < kept.size(); ++i) lines.push_back(kept[i]);
  return lines;
}

// The crash record's own members, each text cut to its bound.
Json bounded_crash(const Json& record) {
  Json out = Json::object();
  for (const char* key : {"at", "game_id", "exit_code", "runtime_secs", "summary", "log_tail"}) {
    auto it = record.find(key);
    if (it == record.end()) continue;
    // Only the listed keys are copied, so unknown members of a record stay out. A value that is
    // neither text nor a number becomes null, which keeps nested data of unbounded size from
    // slipping in.
    out[key] = it->is_string() ? Json(last_bytes(it->get<std::string>(), kMaxRecordBytes)) : it->is_number() ? *it : Json(nullptr);
  }
  return out;
}

Json install_record_of(const fs::path& folder) {
  auto text = read_file(folder / ".kivo-install.json");
  if (!text) return nullptr;
  auto doc = parse_json(*text);
  if (!doc.is_discarded()) return doc;
  return lossy_utf8(last_bytes(*text, kMaxRecordBytes));  // as it is: why it does not read is the question
}

Json versions(const AppContext& app) {
  const auto system = describe_system([&](std::string_view name) { return app.folders.env(name); });
  auto wine = app.game_starter ? app.game_starter->windows_runtime_version() : std::nullopt;
  Json out = Json::object();
  out["launcher"] = std::string(kLauncherVersion);
  out["wine"] = wine ? Json(lossy_utf8(*wine)) : Json(nullptr);
  out["system"] = system.system;
  out["desktop"] = system.desktop;
  out["kernel"] = system.kernel;
  return out;
}

SupportFileSecrets secrets_of(const AppContext& app) {
  SupportFileSecrets secrets;
  if (auto session = app.auth->current_session()) secrets.tokens.push_back(session->token);
  // A home of "/" or an empty one is skipped, since replacing each slash with "~" would ruin every
  // path in the document.
  if (auto home = app.folders.env("HOME"); home && home->size() > 1) {
    // Normalising keeps a trailing slash, so it is removed afterwards; "/home/a/" becomes
    // "/home/a" and a path below it then reads "~/x" instead of "~x".
    auto named = fs::path(*home).lexically_normal().string();
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    secrets.home_folders.push_back(named);
    std::error_code ec;
    auto resolved = fs::canonical(named, ec).string();
    if (!ec && resolved != named) secrets.home_folders.push_back(resolved);
  }
  return secrets;
}

// The search resumes after the inserted text, so a replacement that contains `what` cannot loop
// forever. An empty `what` would match at every position, hence the early return.
void replace_all(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Works on serialized JSON, where a secret may appear escaped. Each one is therefore replaced as
// it stands and again in its JSON form without the outer quotes: a token a"b is also looked for as
// a\"b.
std::string without_secrets(std::string text, const SupportFileSecrets& secrets) {
  for (const auto& token : secrets.tokens) {
    replace_all(text, token, "[token]");
    replace_all(text, json_text(Json(token)).substr(1, json_text(Json(token)).size() - 2), "[token]");
  }
  // Signed tokens (three base64url parts, the first a JSON header) and bearer credentials, whoever's.
  static const std::regex signed_token(R"(eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})");
  static const std::regex bearer(R"((Bearer|bearer|BEARER) +[A-Za-z0-9._~+/=-]{8,})");
  // After this pass "Bearer eyJ..." reads "Bearer [token]". The bearer pattern does not match that
  // again, because "[" is not among its credential characters.
  text = std::regex_replace(text, signed_token, "[token]");
  text = std::regex_replace(text, bearer, "$1 [token]");
  // The longest form first, so that a resolved path inside the named one is not left half-replaced.
  auto homes = secrets.home_folders;
  std::sort(homes.begin(), homes.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& home : homes) {
    replace_all(text, home, "~");
    replace_all(text, json_text(Json(home)).substr(1, json_text(Json(home)).size() - 2), "~");
  }
  return text;
}

std::string support_file_name(std::string_view game_id) { return "kivo-support-" + std::string(game_id) + ".json"; }

Result<std::string> support_file_text(AppContext& app, std::string_view game_id) {
  auto target = find_game_target(app, game_id);
  if (!target) return fail(target.error());
  const auto& folder = target->location.folder;
  const auto played = app.play_time->played(game_id, unix_now());
  const auto local = app.folders.app_local();
  // Without a local application folder there is no crash record to load, and `lastCrash` is
  // written as null.
  auto crash = local ? load_last_crash(*local, game_id) : std::nullopt;

  Json doc = Json::object();
  doc["supportFile"] = 1;
  doc["createdAt"] = unix_now();
  doc["gameId"] = std::string(game_id);
  doc["versions"] = versions(app);
  doc["diagnostics"] = diagnose_game_folder(folder, target->layout, app.folders, game_wine_prefix(app, game_id));
  doc["diagnostics"]["recentCrashLog"] = last_bytes(doc["diagnostics"]["recentCrashLog"].get<std::string>(), kMaxRecordBytes);
  doc["settings"] = settings_to_json(app.settings->get());
  doc["installRecord"] = install_record_of(folder);
  doc["playTime"] = {{"totalSeconds", played.seconds},
                     {"lastStartedAt", played.last_started_at ? Json(*played.last_started_at) : Json(nullptr)}};
  doc["lastCrash"] = crash ? bounded_crash(*crash) : Json(nullptr);

  const auto secrets = secrets_of(app);
  std::string text;
  // Twelve logs with 96 KiB of tail each would come to 1152 KiB, over the 1024 KiB limit, so the
  // next pass takes 24 KiB of each, 288 KiB in all. A budget of 0 reads no log and leaves
  // `logTails` an empty array.
  for (size_t budget : kTailBudgets) {
    Json tails = Json::array();
    if (budget > 0)
      for (const auto& file : game_log_files(folder, target->layout)) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        tails.push_back({{"file", lossy_utf8(file.lexically_relative(folder).string())}, {"lines", log_tail(file, budget)}});
      }
    doc["logTails"] = std::move(tails);
    // Replacing secrets changes the length, so it has to happen before the size is compared with
    // the limit.
    text = without_secrets(json_text(doc, 2) + "\n", secrets);
    if (text.size() <= kMaxSupportFileBytes) break;
  }
  return text;
}

Result<uint64_t> save_support_file(AppContext& app, std::string_view game_id, const fs::path& file) {
  // A relative path would depend on the launcher's working directory, so it is refused before
  // anything is gathered.
  if (!file.is_absolute()) return fail(LauncherError::validation("The support file needs a full path."));
  auto text = support_file_text(app, game_id);
  if (!text) return fail(text.error());
  if (auto written = replace_file_atomically(file, *text, 0600); !written) return fail(written.error());
  return static_cast<uint64_t>(text->size());
}

}  // namespace kivo
