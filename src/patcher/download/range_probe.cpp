/*
 * Decides how a package is fetched from one cheap request for its first byte. A 206 leads to the
 * Content-Range checks in usable_total, any other 2xx picks the sequential mode, and 401, 403 and
 * 404 end the download. Transient failures are asked again before falling back to sequential. The
 * two header parsers keep no state, and the sequential mode uses them as well to check a resumed
 * answer.
 */
#include "patcher/download/range_probe.hpp"

#include <charconv>

#include "common/kill_point.hpp"
#include "common/text.hpp"
#include "patcher/download/download_failures.hpp"

namespace kivo {
namespace {

constexpr uint32_t kProbeRetries = 3;

// The head of a one-byte range request; the body is never read (a server that ignores ranges would
// send the whole file).
Result<ResponseHead> request_first_byte(const DownloadCall& call) {
  HttpRequest request;
  request.url = call.request.url;
  request.headers = call.auth_headers();
  request.headers.emplace_back("Range", "bytes=0-0");
  StreamHandlers handlers;
  // Refusing the body here still counts as a successful outcome, which is how the head gets back
  // to the caller.
  handlers.on_head = [](const ResponseHead&) { return false; };
  auto outcome = call.client.stream(request, handlers);
  if (!outcome) return fail(outcome.error());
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

Result<std::optional<uint64_t>> probe_parallel_total(const DownloadCall& call) {
  const std::optional<uint64_t> sequential;
  for (uint32_t retries = 0;; ++retries) {
    if (call.cancelled()) return fail(LauncherError::cancelled());
    auto head = request_first_byte(call);
    kill_point("download.range_probe");
    bool transient = false;
    if (!head) {
      transient = is_retryable(head.error());
    } else {
      uint16_t status = head->status;
      if (status == 206) return usable_total(call, *head);
      if (status >= 200 && status <= 299) return sequential;
      if (status == 401 || status == 403) return fail(LauncherError::unauthorized());
      if (status == 404) return fail(package_not_found(call.request.url));
      transient = is_transient_status(status);
    }
    // Three retries ask for waits of 1, 2 and 3 seconds; the fourth failed request arrives with
    // retries at 3 and settles for sequential.
    if (!transient || retries >= kProbeRetries) return sequential;
    if (!call.wait(std::chrono::seconds(retries + 1))) return fail(LauncherError::cancelled());
  }
}

}  // namespace kivo
