/*
 * Converts the account record between JSON and its struct, for service answers as well as the
 * remembered session. Reading is strict about types but lets fields be absent, apart from the user
 * name; writing puts null for what is absent, which reads back as absent. Key names in both
 * directions must therefore stay in step.
 */
#include "auth/user_profile.hpp"

#include "auth/json_fields.hpp"

namespace kivo {
namespace {

// An empty optional becomes an explicit null, so the key is still written.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The nested reader has its own error, which must be handed to the parent or it would be lost. The
// partly filled record is returned even then; the parent's final ok() check discards it.
UserAccess read_access(RecordReader& parent, const Json& value) {
  UserAccess access;
  RecordReader r(value);
  r.optional(access.mode, "mode");
  r.optional(access.beta, "beta");
  r.optional(access.raw_beta, "rawBeta");
  r.optional(access.can_play, "canPlay");
  if (!r.ok()) parent.fail_with(r.error());
  return access;
}

UserGameInfo read_game(RecordReader& parent, const Json& value) {
  UserGameInfo game;
  RecordReader r(value);
  r.optional(game.survivor_id, "survivorId");
  r.optional(game.nickname, "nickname");
  r.optional(game.level, "level");
  if (!r.ok()) parent.fail_with(r.error());
  return game;
}

}  // namespace

// {"username":"a"} is enough: the other fields stay empty.
Result<UserProfile> user_profile_from_json(const Json& value) {
  UserProfile profile;
  RecordReader r(value);
  r.optional(profile.id, "id");
  r.required(profile.username, "username");
  r.optional(profile.avatar_url, "avatarUrl", "avatar");
  r.optional(profile.rank, "rank");
  r.optional(profile.role, "role");
  r.optional(profile.admin, "admin");
  r.optional(profile.beta, "beta");
  r.optional(profile.is_tester, "isTester", "is_tester");
  // An empty object gives a present record with empty fields, while null or no key leaves access
  // unset.
  if (const Json* access = r.member("access")) profile.access = read_access(r, *access);
  if (const Json* game = r.member("game")) profile.game = read_game(r, *game);
  if (!r.ok()) return fail(r.error());
  return profile;
}

Json user_profile_to_json(const UserProfile& p) {
  Json out = Json::object();
  out["id"] = or_null(p.id);
  out["username"] = p.username;
  out["avatarUrl"] = or_null(p.avatar_url);
  out["rank"] = or_null(p.rank);
  out["role"] = or_null(p.role);
  out["admin"] = or_null(p.admin);
  out["beta"] = or_null(p.beta);
  out["isTester"] = or_null(p.is_tester);
  // Keeps that distinction when writing: an object for a present record, null for none.
  if (p.access) {
    Json access = Json::object();
    access["mode"] = or_null(p.access->mode);
    access["beta"] = or_null(p.access->beta);
    access["rawBeta"] = or_null(p.access->raw_beta);
    access["canPlay"] = or_null(p.access->can_play);
    out["access"] = std::move(access);
  } else {
    out["access"] = nullptr;
  }
  if (p.game) {
    Json game = Json::object();
    game["survivorId"] = or_null(p.game->survivor_id);
    game["nickname"] = or_null(p.game->nickname);
    game["level"] = or_null(p.game->level);
    out["game"] = std::move(game);
  } else {
    out["game"] = nullptr;
  }
  return out;
}

}  // namespace kivo
