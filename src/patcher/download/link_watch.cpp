/*
 * Keeps a few time stamps and derives from them when a download starts to wait, when to check its
 * host and when to give up. The owner reports events and calls update() regularly; update() can
 * only begin a wait, and only arrived() ends one.
 */
#include "patcher/download/link_watch.hpp"

namespace kivo {

// Silence says something about the network only over a while, however much the tests shrink their
// delays: the thresholds keep a floor that a loaded machine's slowest start stays under.
LinkWatch::Timing LinkWatch::Timing::scaled_by(const Tuning& tuning) {
  using std::chrono::milliseconds;
  const Timing production;
  auto scaled = [&](milliseconds d, milliseconds floor) { return std::max(tuning.scaled(d), floor); };
  // Filled by position, so the order must match the fields of Timing. If scaling turned 5000 ms
  // into 50 ms, failing_quiet would still be 1500 ms.
  return {scaled(production.failing_quiet, milliseconds(1500)), scaled(production.silent_quiet, milliseconds(3000)),
          scaled(production.host_silent, milliseconds(1500)), scaled(production.check_every, milliseconds(100)),
          scaled(production.give_up_after, milliseconds(1000))};
}

bool LinkWatch::arrived(Clock::time_point now) {
  alive_ = now;
  failed_.reset();
  const bool ended = waiting();
  waiting_since_.reset();
  online_since_.reset();
  return ended;
}

// A wait and its online clock are left alone, so a host that answers but sends no bytes still runs
// into gave_up().
void LinkWatch::answered(Clock::time_point now) {
  alive_ = now;
  failed_.reset();
}

void LinkWatch::unreachable(Clock::time_point now) { failed_ = now; }

void LinkWatch::restart(Clock::time_point now) {
  alive_ = now;
  failed_.reset();
}

bool LinkWatch::update(Clock::time_point now, bool transfers_open, bool system_offline) {
  if (waiting()) {
    // Losing the network clears the clock, so the give-up time counts one unbroken online stretch,
    // not a sum.
    if (system_offline) online_since_.reset();
    else if (!online_since_) online_since_ = now;
    return false;
  }
  const auto quiet = now - alive_;
  // A failure counts at once when the system is offline; otherwise 5 s of quiet must back it up in
  // production timing.
  const bool failing = failed_ && (system_offline || quiet >= timing_.failing_quiet);
  const bool silent = transfers_open && quiet >= timing_.silent_quiet;
  if (!failing && !silent) return false;
  waiting_since_ = now;
  if (!system_offline) online_since_ = now;
  // Forgetting the last check makes the first one of this wait due immediately.
  checked_.reset();
  return true;
}

bool LinkWatch::check_due(Clock::time_point now) const {
  return waiting() && (!checked_ || now - *checked_ >= timing_.check_every);
}

bool LinkWatch::gave_up(Clock::time_point now) const {
  return waiting() && online_since_ && now - *online_since_ >= timing_.give_up_after;
}

}  // namespace kivo
