#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

struct UserAccess {
  std::optional<std::string> mode;
  std::optional<std::string> beta;
  std::optional<std::string> raw_beta;  // JSON key rawBeta
  std::optional<bool> can_play;         // JSON key canPlay
};

struct UserGameInfo {
  std::optional<uint64_t> survivor_id;  // survivorId
  std::optional<std::string> nickname;
  std::optional<uint32_t> level;
};

// The game service's account record. Written with all 10 keys in order, absent values as null.
struct UserProfile {
  std::optional<uint64_t> id;
  std::string username;
  std::optional<std::string> avatar_url;  // avatarUrl, also read as avatar
  std::optional<std::string> rank;
  std::optional<std::string> role;
  std::optional<bool> admin;
  std::optional<std::string> beta;
  std::optional<bool> is_tester;  // isTester, also read as is_tester
  std::optional<UserAccess> access;
  std::optional<UserGameInfo> game;
};

Result<UserProfile> user_profile_from_json(const Json& value);
Json user_profile_to_json(const UserProfile& profile);

}  // namespace kivo
