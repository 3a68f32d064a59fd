#include "patcher/download/sequential_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "patcher/download/download_failures.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/download/speed_estimate.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMaxConsecutiveFailures = 8;
constexpr uint32_t kMaxTotalFailures = 24;
constexpr uint32_t kMaxRestarts = 3;
constexpr uint64_t kProgressThatForgives = 1 << 20;
constexpr size_t kWriteBufferBytes = 1 << 20;

// One request and the stream it writes into the partial file.
struct Attempt {
  uint64_t offset = 0;               // where the request asked to start
  uint64_t start = 0;                // where the body is written from (offset, or 0 after a restart)
  uint64_t position = 0;
  std::optional<uint64_t> total;
  std::optional<PartFile> file;
  std::optional<BufferedAppender> appender;
  std::optional<SpeedEstimate> speed;
  std::optional<LauncherError> fatal;  // why reading stopped; ends the call
  bool streaming = false;              // a 2xx head was accepted and the body goes to the file
  uint16_t status = 0;
};

class SequentialDownload {
 public:
  explicit SequentialDownload(const DownloadCall& call) : call_(call), throttle_(report_interval()) {}

  Result<uint64_t> run();

 private:
  enum class Next { Finish, Retry };
  Result<Next> attempt(Attempt& a);
  bool accept_head(Attempt& a, const ResponseHead& head);
  bool take_piece(Attempt& a, std::string_view piece);
  bool wait_out_pause(Attempt& a);
  Result<Next> answer_status(Attempt& a);
  Result<Next> retry_without_response(const LauncherError& error, bool retryable);
  Result<Next> retry_failed_stream(const Attempt& a, const LauncherError& error);

  std::chrono::milliseconds report_interval() const { return std::max(call_.delays.scaled(100ms), 1ms); }

  const DownloadCall& call_;
  const std::filesystem::path& part() const { return call_.request.part_path; }
  ProgressThrottle throttle_;
  uint32_t consecutive_failures_ = 0;
  uint32_t total_failures_ = 0;
  uint32_t restarts_ = 0;
  bool range_refused_ = false;
  uint64_t finished_length_ = 0;
};

Result<uint64_t> SequentialDownload::run() {
  delete_resume_state(part());
  for (;;) {
    if (call_.cancelled()) return fail(LauncherError::cancelled());
    Attempt a;
    a.offset = part_file_length(part()).value_or(0);
    if (const auto& expected = call_.request.expected_size) {
      if (a.offset == *expected) return a.offset;
      if (a.offset > *expected) {
        std::error_code ec;
        std::filesystem::remove(part(), ec);
        if (ec) return fail(LauncherError::io(ec));
        a.offset = 0;
      }
    }
    auto next = attempt(a);
    if (!next) return fail(next.error());
    if (*next == Next::Finish) return finished_length_;
  }
}

Result<SequentialDownload::Next> SequentialDownload::attempt(Attempt& a) {
  HttpRequest request;
  request.url = call_.request.url;
  request.headers = call_.auth_headers();
  if (a.offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", a.offset));
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) { return accept_head(a, head); };
  handlers.on_body = [&](std::string_view piece) { return take_piece(a, piece); };
  auto outcome = call_.client.stream(request, handlers);
  if (a.fatal) return fail(*a.fatal);
  if (!outcome) {
    if (!a.streaming) return retry_without_response(outcome.error(), is_retryable(outcome.error()));
    (void)a.appender->flush();  // the transfer already failed; keep what can be kept
    return retry_failed_stream(a, outcome.error());
  }
  if (!a.streaming) return answer_status(a);
  if (auto flushed = a.appender->flush(); !flushed) return fail(flushed.error());
  auto last = progress_at(call_.request.game_id, a.position, a.total, 0.0);
  last.eta_secs.reset();
  call_.report(last);
  if (a.total && a.position != *a.total) return retry_failed_stream(a, download_incomplete(a.position, *a.total));
  finished_length_ = a.position;
  return Next::Finish;
}

// Decides, from the status, whether the body goes into the file; anything but a 2xx is answered after
// the request (answer_status).
bool SequentialDownload::accept_head(Attempt& a, const ResponseHead& head) {
  a.status = head.status;
  if (head.status < 200 || head.status > 299) return false;
  auto opened = [&]() -> Result<PartFile> {
    if (head.status == 206 && a.offset > 0) {
      a.start = a.offset;
      return PartFile::open(part(), PartFile::Mode::ExistingAppend);
    }
    if (a.offset > 0 && ++restarts_ > kMaxRestarts)
      return fail(LauncherError::integrity(
          "Download server repeatedly reset the stream instead of resuming. Please check your connection and try again."));
    a.start = 0;
    return PartFile::open(part(), PartFile::Mode::CreateEmpty);
  }();
  if (!opened) {
    a.fatal = opened.error();
    return false;
  }
  a.file.emplace(std::move(*opened));
  a.appender.emplace(*a.file, kWriteBufferBytes);
  a.position = a.start;
  if (head.content_length) a.total = a.start + *head.content_length;
  else a.total = call_.request.expected_size;
  a.speed.emplace(SpeedEstimate::Clock::now(), a.start);
  throttle_ = ProgressThrottle(report_interval());  // every stream reports its first piece
  a.streaming = true;
  return true;
}

bool SequentialDownload::take_piece(Attempt& a, std::string_view piece) {
  if (call_.cancelled()) {
    auto flushed = a.appender->flush();
    a.fatal = flushed ? LauncherError::cancelled() : flushed.error();
    return false;
  }
  if (call_.paused() && !wait_out_pause(a)) return false;
  if (auto written = a.appender->write(piece); !written) {
    a.fatal = written.error();
    return false;
  }
  a.position += piece.size();
  double rate = a.speed->update(a.position, SpeedEstimate::Clock::now());
  if (throttle_.allow()) call_.report(progress_at(call_.request.game_id, a.position, a.total, rate));
  return true;
}

// Holds the connection open without reading until the pause ends; false when the call must end.
bool SequentialDownload::wait_out_pause(Attempt& a) {
  if (auto flushed = a.appender->flush(); !flushed) {
    a.fatal = flushed.error();
    return false;
  }
  call_.report_phase(PatchPhase::Paused);
  while (call_.paused()) {
    if (!call_.wait(150ms)) {
      a.fatal = LauncherError::cancelled();
      return false;
    }
  }
  call_.report_phase(PatchPhase::Downloading);
  return true;
}

Result<SequentialDownload::Next> SequentialDownload::answer_status(Attempt& a) {
  const uint16_t status = a.status;
  if (status == 401 || status == 403) return fail(LauncherError::unauthorized());
  if (status == 404) return fail(package_not_found(call_.request.url));
  if (is_transient_status(status)) return retry_without_response(download_failed(status, call_.request.url), true);
  if (status == 416 && !range_refused_) {
    range_refused_ = true;
    std::error_code ignored;
    std::filesystem::remove(part(), ignored);
    return Next::Retry;
  }
  return fail(download_failed(status, call_.request.url));
}

Result<SequentialDownload::Next> SequentialDownload::retry_without_response(const LauncherError& error, bool retryable) {
  if (!retryable || consecutive_failures_ >= kMaxConsecutiveFailures || total_failures_ >= kMaxTotalFailures)
    return fail(error);
  if (!call_.wait(backoff_delay(consecutive_failures_))) return fail(LauncherError::cancelled());
  ++consecutive_failures_;
  ++total_failures_;
  return Next::Retry;
}

Result<SequentialDownload::Next> SequentialDownload::retry_failed_stream(const Attempt& a, const LauncherError& error) {
  ++total_failures_;
  uint64_t length = part_file_length(part()).value_or(0);
  if (length > std::max(a.start, a.offset) + kProgressThatForgives) consecutive_failures_ = 0;
  if (consecutive_failures_ >= kMaxConsecutiveFailures || total_failures_ >= kMaxTotalFailures || !is_retryable(error))
    return fail(error);
  if (!call_.wait(backoff_delay(consecutive_failures_))) return fail(LauncherError::cancelled());
  ++consecutive_failures_;
  return Next::Retry;
}

}  // namespace

Result<uint64_t> download_sequential(const DownloadCall& call) { return SequentialDownload(call).run(); }

}  // namespace kivo
