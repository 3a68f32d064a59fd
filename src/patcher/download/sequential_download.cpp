#include "patcher/download/sequential_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/kill_point.hpp"
#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/download/range_probe.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/download/speed_estimate.hpp"
#include "patcher/verify/prefix_hasher.hpp"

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
  uint64_t on_disk = 0;              // the part of `position` the buffer has handed to the file
  std::optional<uint64_t> total;
  std::optional<PartFile> file;
  std::optional<BufferedAppender> appender;
  std::optional<SpeedEstimate> speed;
  std::optional<LauncherError> fatal;  // why reading stopped; ends the call
  bool streaming = false;              // a 2xx head was accepted and the body goes to the file
  bool restart = false;                // the answer belongs elsewhere in the file: emptied, ask again from 0
  bool reached_expected = false;       // the expected size is on disk; whatever else the body holds is dropped
  uint16_t status = 0;
};

class SequentialDownload {
 public:
  explicit SequentialDownload(const DownloadCall& call) : call_(call), throttle_(report_interval()) {
    if (call.request.rate_limit) limit_.emplace(call.request.rate_limit);
  }

  Result<DownloadedPackage> run();

 private:
  enum class Next { Finish, Retry };
  Result<Next> attempt(Attempt& a);
  bool accept_head(Attempt& a, const ResponseHead& head);
  bool resumes_where_asked(const Attempt& a, const ResponseHead& head) const;
  Result<PartFile> open_for(Attempt& a, const ResponseHead& head);
  bool take_piece(Attempt& a, std::string_view piece);
  bool wait_out_pause(Attempt& a);
  Result<Next> answer_status(Attempt& a);
  Result<Next> retry_without_response(const LauncherError& error, bool retryable);
  Result<Next> retry_failed_stream(const Attempt& a, const LauncherError& error);
  void mark_complete(uint64_t length) const;
  void follow_with_hasher(const Attempt& a);
  DownloadedPackage finished(uint64_t length);

  std::chrono::milliseconds report_interval() const { return std::max(call_.delays.scaled(100ms), 1ms); }

  const DownloadCall& call_;
  const std::filesystem::path& part() const { return call_.request.part_path; }
  ProgressThrottle throttle_;
  std::optional<BandwidthLimit> limit_;
  uint32_t consecutive_failures_ = 0;
  uint32_t total_failures_ = 0;
  uint32_t restarts_ = 0;
  bool range_refused_ = false;
  uint64_t finished_length_ = 0;
  std::unique_ptr<PrefixHasher> hasher_;  // follows what the streams of this call put on disk
};

// A resume state beside the part file means the parallel mode sized it to the whole length before any
// chunk arrived, so its length proves nothing: only the leading run of recorded chunks is real. The
// file is cut back to that run (to nothing when the state cannot be read or describes a shorter file)
// and the state removed, except for a complete package still waiting for its consumer, whose length
// is returned.
Result<std::optional<uint64_t>> keep_recorded_chunks(const std::filesystem::path& part,
                                                     std::optional<uint64_t> expected) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resume_state_path(part), ec)) return std::nullopt;
  const auto state = read_resume_state(part);
  const uint64_t length = part_file_length(part).value_or(0);
  if (state && state->all_complete() && length == state->total_size() && (!expected || *expected == length))
    return length;
  const bool describes_file = state && length <= state->total_size();
  const uint64_t kept = describes_file ? std::min(length, state->leading_complete_bytes()) : 0;
  if (kept < length) {
    std::filesystem::resize_file(part, kept, ec);
    if (ec) return fail(file_error(part, ec));
  }
  delete_resume_state(part);
  return std::nullopt;
}

Result<DownloadedPackage> SequentialDownload::run() {
  auto complete = keep_recorded_chunks(part(), call_.request.expected_size);
  if (!complete) return fail(complete.error());
  if (*complete) return DownloadedPackage{**complete, std::nullopt};
  for (;;) {
    if (call_.cancelled()) return fail(LauncherError::cancelled());
    Attempt a;
    a.offset = part_file_length(part()).value_or(0);
    if (const auto& expected = call_.request.expected_size) {
      if (a.offset == *expected) {
        mark_complete(a.offset);
        return finished(a.offset);
      }
      if (a.offset > *expected) {
        std::error_code ec;
        std::filesystem::remove(part(), ec);
        if (ec) return fail(file_error(part(), ec));
        a.offset = 0;
      }
    }
    auto next = attempt(a);
    if (!next) return fail(next.error());
    if (*next == Next::Finish) return finished(finished_length_);
  }
}

// The file's digest when a stream of this call wrote into it (the hasher then read everything before
// that stream too); a file found complete without one gets none.
DownloadedPackage SequentialDownload::finished(uint64_t length) {
  if (!hasher_ || !hasher_->reads(part())) return {length, std::nullopt};
  return {length, hasher_->finish(length)};
}

// A stream appends to the file the hasher already follows, or starts a file of its own: the hasher
// then starts again from the first byte.
void SequentialDownload::follow_with_hasher(const Attempt& a) {
  if (!call_.hashing) return;
  if (!hasher_ || !hasher_->reads(part()) || hasher_->declared() > a.start)
    hasher_ = std::make_unique<PrefixHasher>(part(), *call_.flags.cancel);
  hasher_->advance_to(a.start);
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
  if (a.restart) return Next::Retry;
  if (!outcome && !a.reached_expected) {
    if (!a.streaming) return retry_without_response(outcome.error(), is_retryable(outcome.error()));
    (void)a.appender->flush();  // the transfer already failed; keep what can be kept
    return retry_failed_stream(a, outcome.error());
  }
  if (!a.streaming) return answer_status(a);
  if (auto flushed = a.appender->flush(); !flushed) return fail(flushed.error());
  kill_point("download.stream.flushed");
  auto last = progress_at(a.position, a.total, 0.0);
  last.eta_secs.reset();
  call_.report(last);
  if (a.total && a.position != *a.total) return retry_failed_stream(a, download_incomplete(a.position, *a.total));
  finished_length_ = a.position;
  mark_complete(a.position);
  return Next::Finish;
}

// Marks the finished file as a finished parallel download is marked, so that a later call (whichever
// mode its probe picks) takes it as it stands until the package has been consumed. Best effort: without
// the mark the package is only fetched again.
void SequentialDownload::mark_complete(uint64_t length) const {
  if (auto done = ChunkMap::all_done(length, call_.tuning.chunk_size))
    (void)save_resume_state(*done, resume_state_path(part()));
}

// Decides, from the status, whether the body goes into the file; anything but a 2xx is answered after
// the request (answer_status).
bool SequentialDownload::accept_head(Attempt& a, const ResponseHead& head) {
  a.status = head.status;
  if (head.status < 200 || head.status > 299) return false;
  auto opened = open_for(a, head);
  if (!opened) {
    a.fatal = opened.error();
    return false;
  }
  if (a.restart) return false;
  a.file.emplace(std::move(*opened));
  a.appender.emplace(*a.file, kWriteBufferBytes);
  a.position = a.start;
  a.on_disk = a.start;
  follow_with_hasher(a);
  const auto& expected = call_.request.expected_size;
  if (head.content_length) a.total = a.start + *head.content_length;
  if (expected && (!a.total || *a.total > *expected)) a.total = expected;  // nothing past it is kept
  a.speed.emplace(SpeedEstimate::Clock::now(), a.start);
  throttle_ = ProgressThrottle(report_interval());  // every stream reports its first piece
  a.streaming = true;
  return true;
}

// A 206 continues the file only when its Content-Range starts at the offset asked for and, where both are
// known, describes a file of the expected size; anything else would splice foreign bytes into it.
bool SequentialDownload::resumes_where_asked(const Attempt& a, const ResponseHead& head) const {
  const auto range = head.header("Content-Range");
  if (!range || content_range_start(*range) != a.offset) return false;
  const auto total = content_range_total(*range);
  const auto& expected = call_.request.expected_size;
  return !total || !expected || *total == *expected;
}

// The part file for this answer: appended to for a resumed range, emptied for a whole file. Any other
// answer to a resume request counts as the server resetting the stream; a range from elsewhere in the
// file cannot be written from byte 0, so the file is emptied and asked for again from the start.
Result<PartFile> SequentialDownload::open_for(Attempt& a, const ResponseHead& head) {
  const bool ranged = head.status == 206 && a.offset > 0;
  if (ranged && resumes_where_asked(a, head)) {
    a.start = a.offset;
    return PartFile::open(part(), PartFile::Mode::ExistingAppend);
  }
  if (a.offset > 0 && ++restarts_ > kMaxRestarts)
    return fail(LauncherError::integrity(
        "Download server repeatedly reset the stream instead of resuming. Please check your connection and try again."));
  a.start = 0;
  a.restart = ranged;
  return PartFile::open(part(), PartFile::Mode::CreateEmpty);
}

bool SequentialDownload::take_piece(Attempt& a, std::string_view piece) {
  if (call_.cancelled()) {
    auto flushed = a.appender->flush();
    a.fatal = flushed ? LauncherError::cancelled() : flushed.error();
    return false;
  }
  if (call_.paused() && !wait_out_pause(a)) return false;
  if (limit_) limit_->pace(piece.size(), *call_.flags.cancel);
  // A body that runs past the expected size (an endless one would fill the disk) is cut there.
  if (const auto& expected = call_.request.expected_size; expected && piece.size() > *expected - a.position) {
    piece = piece.substr(0, *expected - a.position);
    a.reached_expected = true;
  }
  if (auto written = a.appender->write(piece); !written) {
    a.fatal = written.error();
    return false;
  }
  a.position += piece.size();
  if (const uint64_t on_disk = a.position - a.appender->buffered(); on_disk > a.on_disk) {
    a.on_disk = on_disk;
    if (hasher_) hasher_->advance_to(on_disk);
    kill_point("download.stream.written");
  }
  double rate = a.speed->update(a.position, SpeedEstimate::Clock::now());
  if (throttle_.allow()) call_.report(progress_at(a.position, a.total, rate));
  return !a.reached_expected;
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

Result<DownloadedPackage> download_sequential(const DownloadCall& call) { return SequentialDownload(call).run(); }

}  // namespace kivo
