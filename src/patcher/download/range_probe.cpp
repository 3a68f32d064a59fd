#include "patcher/download/range_probe.hpp"

#include <charconv>

#include "common/kill_point.hpp"
#include "common/text.hpp"
#include "patcher/download/download_failures.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = LinkWatch::Clock;

constexpr uint32_t kProbeRetries = 3;

// The head of a one-byte range request. The one byte of a 206 is read, so the connection stays open for
// the first chunk's transfer; any other body is never read (a server that ignores ranges would send the
// whole file). While the job waits for the network, a check that cannot connect soon ends soon.
Result<ResponseHead> request_first_byte(const DownloadCall& call, size_t host, bool checking) {
  HttpRequest request;
  request.url = call.hosts.url(host);
  request.headers = call.hosts.headers(host);
  request.headers.emplace_back("Range", "bytes=0-0");
  if (checking) request.connect_timeout = kCheckConnectTimeout;
  StreamHandlers handlers;
  handlers.on_head = [](const ResponseHead& head) { return head.status == 206 && head.content_length == 1; };
  handlers.on_body = [](std::string_view) { return true; };
  handlers.keep_going = [&] { return !call.cancelled(); };
  auto outcome = call.client.stream(request, handlers);
  if (!outcome) return fail(outcome.error());
  if (outcome->head.status == 0) return fail(LauncherError::cancelled());
  return std::move(outcome->head);
}

// An empty result picks the sequential mode and is no error: with the default threshold of
// 8388608, a total of 8388607 is already too small to split.
std::optional<uint64_t> usable_total(const DownloadCall& call, const ResponseHead& head) {
  auto range = head.header("Content-Range");
  if (!range) return std::nullopt;
  auto total = content_range_total(*range);
  if (!total || *total < call.tuning.parallel_threshold) return std::nullopt;
  if (call.request.expected_size && *call.request.expected_size != *total) return std::nullopt;
  return total;
}

// What one round over the usable hosts brought.
struct Round {
  std::optional<Result<std::optional<uint64_t>>> decided;  // the probe's answer
  bool transient = false;                                  // a host answered 408, 429 or 5xx
  bool unreachable = false;                                // a host could not be reached
};

// A host that refuses is left while another one remains; the last one's refusal ends the probe as the
// one host's would.
Round ask_hosts(const DownloadCall& call, LinkWatch& watch) {
  Round round;
  const std::optional<uint64_t> sequential;
  for (size_t host = 0; host < call.hosts.size(); ++host) {
    if (!call.hosts.usable(host)) continue;
    auto head = request_first_byte(call, host, watch.waiting());
    kill_point("download.range_probe");
    if (!head && head.error().is(ErrorKind::Cancelled)) return {fail(head.error())};
    if (!head) {
      if (head.error().is(ErrorKind::Network)) {
        watch.unreachable(Clock::now());
        round.unreachable = true;
      } else {
        round.transient = round.transient || is_retryable(head.error());
      }
      continue;
    }
    watch.answered(Clock::now());
    const uint16_t status = head->status;
    if (status == 206) return {usable_total(call, *head)};
    if (status >= 200 && status <= 299) return {sequential};
    if (call.hosts.leave(host)) continue;
    if (status == 401 || status == 403) return {fail(LauncherError::unauthorized())};
    if (status == 404) return {fail(package_not_found(call.hosts.url(host)))};
    if (!is_transient_status(status)) return {sequential};
    round.transient = true;
  }
  return round;
}

}  // namespace

std::optional<uint64_t> content_range_total(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto digits = trim(value.substr(slash + 1));
  // from_chars accepts no plus sign, so it is dropped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t total = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  // The number must fill the whole text: "12x" stops at the x and a total beyond 64 bits reports
  // an error, so both give nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return total;
}

std::optional<uint64_t> content_range_start(std::string_view value) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  auto first = trim(value.substr(kUnit.size()));
  auto dash = first.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(first.data(), first.data() + dash, start);
  if (ec != std::errc() || end != first.data() + dash) return std::nullopt;
  return start;
}

Result<std::optional<uint64_t>> probe_parallel_total(const DownloadCall& call, std::optional<uint64_t> recorded_total) {
  const std::optional<uint64_t> sequential;
  LinkWatch watch = call.new_link_watch();
  uint32_t retries = 0;
  for (;;) {
    if (call.cancelled()) return fail(LauncherError::cancelled());
    auto round = ask_hosts(call, watch);
    if (round.decided) {
      if (watch.waiting() && *round.decided) call.report_phase(PatchPhase::Downloading);
      return std::move(*round.decided);
    }
    if (round.transient) {
      // Answers that say "later" count as the one host's did, whether other hosts were reachable or not.
      if (retries >= kProbeRetries) return sequential;
      ++retries;
      if (!call.wait(std::chrono::seconds(retries))) return fail(LauncherError::cancelled());
      continue;
    }
    if (!round.unreachable) return sequential;  // a host answered in a way no retry changes
    // No host could be reached: what earlier runs recorded is kept and continued; otherwise the job waits.
    if (recorded_total) return recorded_total;
    const auto now = Clock::now();
    if (watch.update(now, false, call.system_offline())) call.report_phase(PatchPhase::Waiting);
    if (watch.gave_up(now)) return fail(LauncherError::network());
    if (!call.wait(watch.waiting() ? LinkWatch::Timing{}.check_every : 1000ms)) return fail(LauncherError::cancelled());
  }
}

}  // namespace kivo
