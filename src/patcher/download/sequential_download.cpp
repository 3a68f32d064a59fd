#include "patcher/download/sequential_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/kill_point.hpp"
#include "common/text.hpp"
#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/inflight_record.hpp"
#include "patcher/download/part_file.hpp"
#include "patcher/download/range_probe.hpp"
#include "patcher/download/recorded_stream.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/download/speed_estimate.hpp"
#include "patcher/verify/prefix_hasher.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = LinkWatch::Clock;

constexpr uint32_t kMaxConsecutiveFailures = 8;
constexpr uint32_t kMaxTotalFailures = 24;
constexpr uint32_t kMaxRestarts = 3;
constexpr uint64_t kProgressThatForgives = 1 << 20;
constexpr size_t kWriteBufferBytes = 1 << 20;

// One request and the stream it writes into the partial file.
struct Attempt {
  size_t host = 0;
  uint64_t offset = 0;               // where the request asked to start
  std::optional<uint64_t> stop;      // a recorded chunk begins here: the request asks for the gap before it
  uint64_t start = 0;                // where the body is written from (offset, or 0 after a restart)
  uint64_t position = 0;
  uint64_t on_disk = 0;              // the part of `position` the buffer has handed to the file
  std::optional<uint64_t> total;
  std::optional<PartFile> file;
  std::optional<BufferedAppender> appender;  // a file that grows by appending (not sized by the parallel mode)
  std::optional<SpeedEstimate> speed;
  std::optional<LauncherError> fatal;  // why reading stopped; ends the call
  Clock::time_point last_piece{};
  bool streaming = false;              // a 2xx head was accepted and the body goes to the file
  bool restart = false;                // the answer belongs elsewhere in the file: emptied, ask again from 0
  bool reached_expected = false;       // the expected size is on disk; whatever else the body holds is dropped
  bool silenced = false;               // ended because it went silent or the machine woke from a suspend
  uint16_t status = 0;
};

class SequentialDownload {
 public:
  explicit SequentialDownload(const DownloadCall& call)
      : call_(call), throttle_(report_interval()), watch_(call.new_link_watch()) {
    if (call.request.rate_limit) limit_.emplace(call.request.rate_limit);
  }

  Result<DownloadedPackage> run();

 private:
  enum class Next { Finish, Retry };
  Result<std::optional<uint64_t>> take_over_recorded_file();
  Result<Next> attempt(Attempt& a);
  void plan(Attempt& a) const;
  bool accept_head(Attempt& a, const ResponseHead& head);
  bool resumes_where_asked(const Attempt& a, const ResponseHead& head) const;
  Result<bool> open_for(Attempt& a, const ResponseHead& head);
  bool take_piece(Attempt& a, std::string_view piece);
  bool keep_going(Attempt& a);
  bool wait_out_pause(Attempt& a);
  Status write(Attempt& a, std::string_view piece);
  Status flush(Attempt& a);
  uint64_t progress_bytes(const Attempt& a) const;
  Result<Next> answer_status(Attempt& a);
  Result<Next> retry_without_response(const Attempt& a, const LauncherError& error, bool retryable);
  Result<Next> retry_failed_stream(const Attempt& a, const LauncherError& error);
  void note_arrival();
  void mark_complete(uint64_t length) const;
  void record_package() const;
  void follow_with_hasher(const Attempt& a);
  DownloadedPackage finished(uint64_t length);

  std::chrono::milliseconds report_interval() const { return std::max(call_.delays.scaled(100ms), 1ms); }
  size_t current_host() const;

  const DownloadCall& call_;
  const std::filesystem::path& part() const { return call_.request.part_path; }
  ProgressThrottle throttle_;
  std::optional<BandwidthLimit> limit_;
  LinkWatch watch_;
  uint32_t consecutive_failures_ = 0;
  uint32_t total_failures_ = 0;
  uint32_t restarts_ = 0;
  bool range_refused_ = false;
  uint64_t finished_length_ = 0;
  size_t rotation_ = 0;  // the host tried first; moves on when one cannot be reached
  std::optional<RecordedStream> recorded_;  // the file was sized and recorded by the parallel mode
  std::unique_ptr<PrefixHasher> hasher_;    // follows what the streams of this call put on disk
};

// A resume state that describes the part file means the parallel mode sized it to the whole length, so
// its length proves nothing: the recorded chunks and the in-flight record say what it holds, and the
// streams continue after them without cutting anything away. A complete package waiting for its
// consumer is returned as it is. A file shorter than the state's total was never sized: it grew by
// appending, so its length holds as it does for any appended file, and the state (of another file) goes.
// A state that cannot be read, or of a shorter file, leaves nothing of the file to trust: it is emptied.
Result<std::optional<uint64_t>> SequentialDownload::take_over_recorded_file() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resume_state_path(part()), ec)) return std::nullopt;
  const auto state = read_resume_state(part());
  const uint64_t length = part_file_length(part()).value_or(0);
  const auto& expected = call_.request.expected_size;
  if (state && length == state->total_size() && (!expected || *expected == length)) {
    if (state->all_complete()) return length;
    std::map<uint32_t, InflightRun> runs;
    if (auto inflight = read_inflight_record(part())) runs = usable_runs(*inflight, part(), *state);
    auto stream = RecordedStream::open(part(), *state, std::move(runs), call_.request.package_digest.value_or(""));
    if (!stream) return fail(stream.error());
    recorded_.emplace(std::move(*stream));
    return std::nullopt;
  }
  if (state && length < state->total_size()) {
    delete_resume_state(part());
    return std::nullopt;
  }
  if (length > 0) {
    std::filesystem::resize_file(part(), 0, ec);
    if (ec) return fail(file_error(part(), ec));
  }
  delete_download_records(part());
  return std::nullopt;
}

Result<DownloadedPackage> SequentialDownload::run() {
  auto complete = take_over_recorded_file();
  if (!complete) return fail(complete.error());
  if (*complete) return DownloadedPackage{**complete, std::nullopt};
  for (;;) {
    if (call_.cancelled()) return fail(LauncherError::cancelled());
    Attempt a;
    a.host = current_host();
    plan(a);
    if (recorded_ && a.offset == recorded_->map().total_size()) return finished(a.offset);
    if (const auto& expected = call_.request.expected_size; expected && !recorded_) {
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

size_t SequentialDownload::current_host() const {
  for (size_t i = 0; i < call_.hosts.size(); ++i)
    if (const size_t host = (rotation_ + i) % call_.hosts.size(); call_.hosts.usable(host)) return host;
  return 0;
}

// Where this attempt starts: after what the file holds for sure.
void SequentialDownload::plan(Attempt& a) const {
  if (!recorded_) {
    a.offset = part_file_length(part()).value_or(0);
    return;
  }
  a.offset = recorded_->first_missing();
  if (const uint64_t stop = recorded_->stop_at(a.offset); stop < recorded_->map().total_size()) a.stop = stop;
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
  request.url = call_.hosts.url(a.host);
  request.headers = call_.hosts.headers(a.host);
  if (a.stop) request.headers.emplace_back("Range", fmt::format("bytes={}-{}", a.offset, *a.stop - 1));
  else if (a.offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", a.offset));
  if (watch_.waiting()) request.connect_timeout = kCheckConnectTimeout;
  const uint64_t reconnects = call_.reconnects();
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) { return accept_head(a, head); };
  handlers.on_body = [&](std::string_view piece) { return take_piece(a, piece); };
  handlers.keep_going = [&] {
    if (call_.reconnects() == reconnects) return keep_going(a);
    a.silenced = true;  // the network came back or the machine woke: this connection is likely dead
    return false;
  };
  a.last_piece = Clock::now();
  auto outcome = call_.client.stream(request, handlers);
  if (a.fatal) return fail(*a.fatal);
  if (a.restart) return Next::Retry;
  if (call_.cancelled()) {
    if (a.streaming) (void)flush(a);
    return fail(LauncherError::cancelled());
  }
  if (outcome && outcome->stopped_by_caller && !a.reached_expected && !a.streaming && a.status == 0)
    a.silenced = true;  // stopped before any answer
  if ((!outcome || a.silenced) && !a.reached_expected) {
    const auto error = outcome ? LauncherError::network() : outcome.error();
    if (!a.streaming) return retry_without_response(a, error, is_retryable(error));
    (void)flush(a);  // the transfer already failed; keep what can be kept
    return retry_failed_stream(a, error);
  }
  if (!a.streaming) return answer_status(a);
  if (auto flushed = flush(a); !flushed) return fail(flushed.error());
  kill_point("download.stream.flushed");
  auto last = progress_at(progress_bytes(a), a.total, 0.0);
  last.eta_secs.reset();
  if (!recorded_ || recorded_->first_missing() == recorded_->map().total_size()) call_.report(last);
  if (a.stop && a.position == *a.stop) return Next::Retry;  // the gap is filled: on to the next one
  if (a.total && a.position != *a.total) return retry_failed_stream(a, download_incomplete(a.position, *a.total));
  finished_length_ = a.position;
  mark_complete(a.position);
  return Next::Finish;
}

// Marks the finished file as a finished parallel download is marked, so that a later call (whichever
// mode its probe picks) takes it as it stands until the package has been consumed. Best effort: without
// the mark the package is only fetched again.
void SequentialDownload::mark_complete(uint64_t length) const {
  if (recorded_) return;  // recorded chunk by chunk already
  if (auto done = ChunkMap::all_done(length, call_.tuning.chunk_size))
    (void)save_resume_state(*done, resume_state_path(part()));
}

// Says, beside a file that grows by appending, which package it holds, so that a later run for another
// one starts afresh. Best effort.
void SequentialDownload::record_package() const {
  const auto& digest = call_.request.package_digest;
  if (!digest) return;
  if (auto kept = read_inflight_record(part()); kept && !fetched_for_other_package(*kept, *digest)) return;
  (void)save_inflight_record(InflightRecord{0, call_.tuning.chunk_size, *digest, {}}, part());
}

// Decides, from the status, whether the body goes into the file; anything but a 2xx is answered after
// the request (answer_status).
bool SequentialDownload::accept_head(Attempt& a, const ResponseHead& head) {
  a.status = head.status;
  watch_.answered(Clock::now());
  if (head.status < 200 || head.status > 299) return false;
  if (auto encoding = head.header("Content-Encoding"); encoding && !iequals_ascii(*encoding, "identity")) {
    a.fatal = encoded_package(head.status, *encoding, call_.hosts.url(a.host));
    return false;
  }
  auto opened = open_for(a, head);
  if (!opened) {
    a.fatal = opened.error();
    return false;
  }
  if (a.restart) return false;
  a.position = a.start;
  a.on_disk = a.start;
  follow_with_hasher(a);
  const uint64_t file_total = recorded_ ? recorded_->map().total_size() : 0;
  if (recorded_) a.total = a.stop.value_or(file_total);
  else if (head.content_length) a.total = a.start + *head.content_length;
  const auto& expected = call_.request.expected_size;
  if (expected && (!a.total || *a.total > *expected)) a.total = expected;  // nothing past it is kept
  a.speed.emplace(SpeedEstimate::Clock::now(), progress_bytes(a));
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
  const auto expected = recorded_ ? std::optional(recorded_->map().total_size()) : call_.request.expected_size;
  return !total || !expected || *total == *expected;
}

// Gets the file ready for this answer: continued for a resumed range, written again from byte 0 for a
// whole file (emptied first, unless the parallel mode sized it: then the same bytes go over what it
// holds). Any other answer to a resume request counts as the server resetting the stream; a range from
// elsewhere in the file cannot be written from byte 0, so the file is asked for again from the start.
Result<bool> SequentialDownload::open_for(Attempt& a, const ResponseHead& head) {
  const bool asked_range = a.offset > 0 || a.stop;
  const bool ranged = head.status == 206 && asked_range;
  if (ranged && resumes_where_asked(a, head)) {
    a.start = a.offset;
  } else {
    if (asked_range && ++restarts_ > kMaxRestarts)
      return fail(LauncherError::integrity(
          "Download server repeatedly reset the stream instead of resuming. Please check your connection and try again."));
    a.start = 0;
    a.stop.reset();
    a.restart = ranged;
    if (a.restart) {
      if (!recorded_) (void)PartFile::open(part(), PartFile::Mode::CreateEmpty);
      return true;
    }
  }
  if (recorded_) {
    if (auto begun = recorded_->begin(a.start); !begun) return fail(begun.error());
    return true;
  }
  auto file = PartFile::open(part(), a.start > 0 ? PartFile::Mode::ExistingAppend : PartFile::Mode::CreateEmpty);
  if (!file) return fail(file.error());
  record_package();
  a.file.emplace(std::move(*file));
  a.appender.emplace(*a.file, kWriteBufferBytes);
  return true;
}

Status SequentialDownload::write(Attempt& a, std::string_view piece) {
  return recorded_ ? recorded_->write(piece) : a.appender->write(piece);
}

Status SequentialDownload::flush(Attempt& a) {
  if (recorded_) return recorded_->flush();
  return a.appender ? a.appender->flush() : Status{};
}

// What the file holds for sure: its length, or for a recorded file what is on record.
uint64_t SequentialDownload::progress_bytes(const Attempt& a) const {
  if (!recorded_) return a.position;
  return std::min(recorded_->held(), recorded_->map().total_size());
}

bool SequentialDownload::take_piece(Attempt& a, std::string_view piece) {
  if (call_.cancelled()) {
    auto flushed = flush(a);
    a.fatal = flushed ? LauncherError::cancelled() : flushed.error();
    return false;
  }
  if (call_.paused() && !wait_out_pause(a)) return false;
  a.last_piece = Clock::now();
  note_arrival();
  if (limit_) limit_->pace(piece.size(), *call_.flags.cancel);
  // A body that runs past the expected size (an endless one would fill the disk) is cut there.
  if (a.total && piece.size() > *a.total - std::min(a.position, *a.total)) {
    piece = piece.substr(0, *a.total - std::min(a.position, *a.total));
    a.reached_expected = a.total == call_.request.expected_size || recorded_;
  }
  if (auto written = write(a, piece); !written) {
    a.fatal = written.error();
    return false;
  }
  a.position += piece.size();
  const uint64_t on_disk = recorded_ ? recorded_->on_disk() : a.position - a.appender->buffered();
  if (on_disk > a.on_disk) {
    a.on_disk = on_disk;
    if (hasher_) hasher_->advance_to(recorded_ ? recorded_->first_missing() : on_disk);
    kill_point("download.stream.written");
  }
  const uint64_t shown = progress_bytes(a);
  double rate = a.speed->update(shown, SpeedEstimate::Clock::now());
  const auto total = recorded_ ? std::optional(recorded_->map().total_size()) : a.total;
  if (throttle_.allow()) call_.report(progress_at(shown, total, rate));
  return !a.reached_expected;
}

// Asked by the transfer while it runs: a stream that has brought nothing for the link watch's silence
// is ended (a connection that died quietly, as across a suspend), to be tried again.
bool SequentialDownload::keep_going(Attempt& a) {
  if (call_.cancelled()) return false;
  if (call_.paused()) return true;  // the pause holds the connection open on purpose
  if (Clock::now() - a.last_piece < watch_.timing().silent_quiet) return true;
  a.silenced = true;
  return false;
}

void SequentialDownload::note_arrival() {
  if (watch_.arrived(Clock::now())) call_.report_phase(PatchPhase::Downloading);
}

// Holds the connection open without reading until the pause ends; false when the call must end.
bool SequentialDownload::wait_out_pause(Attempt& a) {
  if (auto flushed = flush(a); !flushed) {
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
  watch_.restart(Clock::now());
  return true;
}

Result<SequentialDownload::Next> SequentialDownload::answer_status(Attempt& a) {
  const uint16_t status = a.status;
  // Another host takes over from one that refuses.
  if (!(status >= 200 && status <= 299) && call_.hosts.leave(a.host)) return Next::Retry;
  if (status == 401 || status == 403) return fail(LauncherError::unauthorized());
  if (status == 404) return fail(package_not_found(call_.hosts.url(a.host)));
  if (is_transient_status(status))
    return retry_without_response(a, download_failed(status, call_.hosts.url(a.host)), true);
  if (status == 416 && !range_refused_) {
    range_refused_ = true;
    // The host's file is shorter than what is recorded: nothing of it can be trusted.
    std::error_code ignored;
    std::filesystem::remove(part(), ignored);
    delete_download_records(part());
    recorded_.reset();
    return Next::Retry;
  }
  return fail(download_failed(status, call_.hosts.url(a.host)));
}

// A request that got no answer. While no host can be reached the job waits for the network without
// spending its retries, and gives up only after the link watch's bounded time.
Result<SequentialDownload::Next> SequentialDownload::retry_without_response(const Attempt&, const LauncherError& error,
                                                                             bool retryable) {
  if (error.is(ErrorKind::Network)) {
    const auto now = Clock::now();
    watch_.unreachable(now);
    // Another host may be reachable; one that cannot be reached is not left, as the network may be at fault.
    if (call_.hosts.usable_count() > 1 && ++rotation_ % call_.hosts.usable_count() != 0) return Next::Retry;
    if (watch_.update(now, false, call_.system_offline())) call_.report_phase(PatchPhase::Waiting);
    if (watch_.waiting()) {
      if (watch_.gave_up(now)) return fail(LauncherError::network());
      if (!call_.wait(LinkWatch::Timing{}.check_every)) return fail(LauncherError::cancelled());
      return Next::Retry;
    }
  }
  if (!retryable || consecutive_failures_ >= kMaxConsecutiveFailures || total_failures_ >= kMaxTotalFailures)
    return fail(error);
  if (!call_.wait(backoff_delay(consecutive_failures_))) return fail(LauncherError::cancelled());
  ++consecutive_failures_;
  ++total_failures_;
  return Next::Retry;
}

Result<SequentialDownload::Next> SequentialDownload::retry_failed_stream(const Attempt& a, const LauncherError& error) {
  // A host whose stream stops early is left for another one, which continues where it stopped.
  if (call_.hosts.leave(a.host)) return Next::Retry;
  ++total_failures_;
  const uint64_t length = recorded_ ? recorded_->first_missing() : part_file_length(part()).value_or(0);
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
