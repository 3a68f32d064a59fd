/*
 * Keeps the current session for concurrent callers, who receive copies and so never hold a
 * reference into the guarded state.
 */
#include "auth/auth_state.hpp"

#include "common/clock.hpp"

namespace kivo {

// With expires_at 1000, now 939 is valid (999 < 1000) and 940 is not.
bool session_is_valid(const Session& session, uint64_t now) { return now + 60 < session.expires_at; }

std::optional<Session> AuthState::current_session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::optional<std::string> AuthState::current_token() const {
  auto session = current_session();
  if (!session || !session_is_valid(*session, unix_now())) return std::nullopt;
  return session->token;
}

void AuthState::set_session(Session session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

void AuthState::clear_session() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

}  // namespace kivo
