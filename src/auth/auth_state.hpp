#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "auth/user_profile.hpp"

namespace kivo {

struct Session {
  std::string token;
  uint64_t expires_at = 0;  // the token's exp claim
  UserProfile user;
};

// True while now + 60 s is strictly less than the expiry.
bool session_is_valid(const Session& session, uint64_t now);

// The signed-in session behind one lock, held only for a copy, replacement or clearing.
class AuthState {
 public:
  std::optional<Session> current_session() const;
  // The token only while the session is valid.
  std::optional<std::string> current_token() const;
  void set_session(Session session);
  void clear_session();

 private:
  mutable std::mutex mutex_;
  std::optional<Session> session_;
};

}  // namespace kivo
