#pragma once
#include <chrono>
#include <optional>

#include "common/tuning.hpp"

namespace kivo {

// How long a check of the host may take to connect while a download waits: a check that cannot connect
// ends soon, so the next one starts soon after the network comes back.
inline constexpr std::chrono::milliseconds kCheckConnectTimeout{3000};

// Decides when a download waits for the network instead of spending its retries: when requests fail
// without an answer and nothing has come for a while (or at once when the system says it has no
// network), or when every open transfer has gone silent for longer. While it waits the download holds
// its transfers back and checks every few seconds whether its host answers; bytes arriving end the wait.
// It gives up after a bounded time during which the system said it had a network (then the host is
// gone, not the network), the same for every package size; without a network it waits as long as it
// takes.
// Not thread-safe: one transfer loop, or one stream, owns it.
class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timing {
    std::chrono::milliseconds failing_quiet{5000};  // a failed request and nothing for this long: wait
    std::chrono::milliseconds silent_quiet{10000};  // open transfers, all silent this long: wait
    std::chrono::milliseconds host_silent{3000};    // one host silent this long while another sends: left
    std::chrono::milliseconds check_every{2000};
    std::chrono::milliseconds give_up_after{300000};
    static Timing scaled_by(const Tuning& tuning);
  };

  LinkWatch(Timing timing, Clock::time_point now) : timing_(timing), alive_(now) {}

  // Body bytes arrived: true when that ended a wait.
  bool arrived(Clock::time_point now);
  // The host answered (any status): the network works, though the wait lasts until bytes flow.
  void answered(Clock::time_point now);
  // A request failed without an answer (no connection, a time-out, a reset).
  void unreachable(Clock::time_point now);
  // The clocks start afresh, as after a pause, when silence says nothing.
  void restart(Clock::time_point now);

  // True when the wait begins now. `transfers_open`: requests are out and could bring bytes.
  bool update(Clock::time_point now, bool transfers_open, bool system_offline);
  bool waiting() const { return waiting_since_.has_value(); }
  // While waiting: whether the next check of the host is due, and that it went out.
  bool check_due(Clock::time_point now) const;
  void check_sent(Clock::time_point now) { checked_ = now; }
  void check_now() { checked_.reset(); }
  // While waiting, with the system saying it has a network for the whole time given.
  bool gave_up(Clock::time_point now) const;
  // Since when nothing has come: bytes or an answer.
  Clock::time_point alive() const { return alive_; }
  const Timing& timing() const { return timing_; }

 private:
  Timing timing_;
  Clock::time_point alive_;
  std::optional<Clock::time_point> failed_;  // the last failure since alive_
  std::optional<Clock::time_point> waiting_since_;
  std::optional<Clock::time_point> online_since_;  // while waiting: since when the system has a network
  std::optional<Clock::time_point> checked_;
};

}  // namespace kivo
