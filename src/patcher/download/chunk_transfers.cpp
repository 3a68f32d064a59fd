#include "patcher/download/chunk_transfers.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "patcher/download/bandwidth_limit.hpp"
#include "patcher/download/chunk_writer.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/host_check.hpp"
#include "patcher/download/link_watch.hpp"
#include "patcher/download/speed_estimate.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxChunkRetries = 11;
constexpr long kReceiveBufferBytes = 64 * 1024;  // fewer, larger pieces than curl's 16 KiB: less work per byte
// A transfer's bytes reach the file (and its in-flight record) at most this long after they arrive.
constexpr auto kHandOverAge = 20ms;

// How many consecutive chunks a transfer asks for in one request. Every request costs its connection a
// round trip of silence, which on a long link is a large part of a chunk's time (8 MiB at a sixth of
// 50 MB/s take a second; on a 150 ms link 15 % of it goes idle), so the work left (`unfinished` chunks:
// queued, or in the runs of the other transfers) is shared out evenly over the transfers, at most eight
// chunks at once, so that a long download still evens out between its transfers, and fewer as the work
// runs low, so that they end together.
size_t chunks_per_request(size_t unfinished, size_t transfers) {
  constexpr size_t kMostChunks = 8;
  return std::clamp<size_t>((unfinished + transfers - 1) / std::max<size_t>(transfers, 1), 1, kMostChunks);
}

// Compares before adding, as the sum itself would wrap: 10 added to the maximum minus 5 gives the
// maximum, not 4.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Transport failures that say the host could not be reached, rather than that it answered badly.
bool unreachable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

class ChunkTransfers final : public Slot::Receiver {
 public:
  ChunkTransfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                 const std::filesystem::path& state_path);
  ~ChunkTransfers() override;
  ChunkTransfers(const ChunkTransfers&) = delete;
  ChunkTransfers& operator=(const ChunkTransfers&) = delete;

  void run();
  size_t receive(Slot& slot, std::string_view piece) override;

 private:
  void watch_flags();
  void watch_link(Clock::time_point now);
  void drop_silent(Clock::time_point now, Clock::duration silence);
  void drop_host(size_t host);
  void drop(Slot& slot, Interruption why);
  void advance(Slot& slot, Clock::time_point now);
  void start(Slot& slot);
  void drive();
  void finish(Slot& slot, CURLcode code);
  void requeue_front(const Slot& slot, size_t from_job);
  // How a failed transfer is taken: the host answered with something no retry changes, the host
  // answered badly or cut its body short (worth another try), or the host could not be reached.
  enum class Failure { Refused, Faulty, Unreachable };
  void settle_failure(Slot& slot, const LauncherError& error, Failure failure);
  void report_if_due();
  void resume_throttled();
  std::chrono::milliseconds poll_timeout() const;
  bool may_start() const;
  bool all_ended() const;
  uint32_t first_incomplete(const Slot& slot) const;
  bool other_host_flowing(size_t host, Clock::time_point now) const;
  bool others_flowing(const Slot& except, Clock::time_point now) const;

  ParallelRun& run_;
  const DownloadCall& call_;
  PackageHosts& hosts_;
  std::deque<PendingChunk> pending_;  // touched by the transfer thread only
  std::vector<uint64_t> fetched_;     // per chunk: bytes from its start handed to the writer
  std::unique_ptr<BandwidthLimit> limit_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<curl_slist*> host_headers_;
  std::vector<size_t> active_;                   // open transfers per host
  std::vector<Clock::time_point> host_flowed_;   // when each host last sent bytes
  CURLM* multi_ = nullptr;
  std::unique_ptr<HostCheck> check_;
  size_t next_check_host_ = 0;
  LinkWatch watch_;
  bool answered_while_waiting_ = false;
  uint64_t reconnects_seen_ = 0;
  bool pause_seen_ = false;
  std::chrono::milliseconds monitor_interval_;
  std::chrono::milliseconds report_interval_;
  SpeedEstimate speed_;
  Clock::time_point next_report_;
  ChunkWriter writer_;  // last: ends first, writing and recording what the transfers handed over
};

ChunkTransfers::ChunkTransfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                               const std::filesystem::path& state_path)
    : run_(run),
      call_(run.call),
      hosts_(run.call.hosts),
      pending_(std::move(pending)),
      fetched_(run.map.chunk_count(), 0),
      limit_(run.call.request.rate_limit ? std::make_unique<BandwidthLimit>(run.call.request.rate_limit) : nullptr),
      active_(run.call.hosts.size(), 0),
      host_flowed_(run.call.hosts.size(), Clock::now()),
      multi_(curl_multi_init()),
      watch_(run.call.new_link_watch()),
      reconnects_seen_(run.call.reconnects()),
      monitor_interval_(std::max(run.call.delays.scaled(80ms), 1ms)),
      report_interval_(std::max(run.call.delays.scaled(250ms), 1ms)),
      speed_(Clock::now(), saturating_add(run.committed.load(), run.in_flight.load())),
      next_report_(Clock::now() + report_interval_),
      writer_(run, state_path, connections) {
  for (const auto& [chunk, partial] : run.partial) fetched_[chunk] = partial.written;
  for (size_t host = 0; host < hosts_.size(); ++host) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : hosts_.headers(host)) list = curl_slist_append(list, (name + ": " + value).c_str());
    host_headers_.push_back(list);
  }
  if (multi_) check_ = std::make_unique<HostCheck>(multi_, call_.client, call_.request.url);
  for (uint32_t i = 0; i < connections; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->owner = this;
    slot->transfer = i;
    slot->easy = curl_easy_init();
    if (!multi_ || !slot->easy) {
      run_.store_error(LauncherError::http("could not create a request"));
      slot->state = SlotState::Ended;
    } else {
      call_.client.apply_settings(slot->easy, call_.request.url);
      curl_easy_setopt(slot->easy, CURLOPT_HEADERFUNCTION, &Slot::on_header);
      curl_easy_setopt(slot->easy, CURLOPT_HEADERDATA, slot.get());
      curl_easy_setopt(slot->easy, CURLOPT_WRITEFUNCTION, &Slot::on_data);
      curl_easy_setopt(slot->easy, CURLOPT_WRITEDATA, slot.get());
      curl_easy_setopt(slot->easy, CURLOPT_PRIVATE, slot.get());
      curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, slot->error_buffer);
      curl_easy_setopt(slot->easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    }
    slots_.push_back(std::move(slot));
  }
}

ChunkTransfers::~ChunkTransfers() {
  for (auto& slot : slots_) {
    if (!slot->easy) continue;
    if (slot->state == SlotState::Transferring) curl_multi_remove_handle(multi_, slot->easy);
    curl_easy_cleanup(slot->easy);
  }
  check_.reset();
  if (multi_) curl_multi_cleanup(multi_);
  for (auto* list : host_headers_) curl_slist_free_all(list);
}

void ChunkTransfers::run() {
  for (;;) {
    const auto now = Clock::now();
    watch_flags();
    if (!run_.paused && !run_.abort && !run_.stop) watch_link(now);
    for (auto& slot : slots_) advance(*slot, now);
    if (all_ended()) return;
    resume_throttled();
    drive();
    writer_.hand_over_older_than(kHandOverAge);
    report_if_due();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll_timeout().count()), nullptr);
  }
}

void ChunkTransfers::watch_flags() {
  if (call_.cancelled()) {
    run_.abort = true;
    run_.stop = true;
  }
  if (bool paused = call_.paused(); paused != pause_seen_) {
    pause_seen_ = paused;
    run_.paused = paused;
    call_.report_phase(paused ? PatchPhase::Paused : PatchPhase::Downloading);
    if (!paused) watch_.restart(Clock::now());  // silence during a pause says nothing about the network
  }
  for (auto& slot : slots_) {
    if (slot->state != SlotState::Transferring) continue;
    if (run_.abort || run_.stop) drop(*slot, Interruption::Cancelled);
    else if (run_.paused) drop(*slot, Interruption::Paused);
  }
}

// Waits for the network when the link watch says so: no new transfers, retries not counted, a check of
// the hosts every few seconds; gives up after the watch's bounded time. A network that came back or a
// wake-up makes every connection afresh, and a transfer silent while others flow is made afresh too.
void ChunkTransfers::watch_link(Clock::time_point now) {
  if (const uint64_t reconnects = call_.reconnects(); reconnects != reconnects_seen_) {
    reconnects_seen_ = reconnects;
    drop_silent(now, 0s);
    watch_.check_now();
  }
  const bool open = std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->state == SlotState::Transferring; });
  if (watch_.update(now, open, call_.system_offline())) {
    answered_while_waiting_ = false;
    call_.report_phase(PatchPhase::Waiting);
  }
  if (!watch_.waiting()) {
    // One transfer silent while others flow: its connection is stuck, not the network; when another host
    // sends meanwhile, its host is, and is left at once (its transfers are taken up by the others).
    for (auto& slot : slots_) {
      if (slot->state != SlotState::Transferring) continue;
      const auto silence = now - slot->last_byte;
      if (silence >= watch_.timing().host_silent && other_host_flowing(slot->host, now) && hosts_.leave(slot->host)) {
        drop_host(slot->host);
        continue;
      }
      if (silence >= watch_.timing().silent_quiet && others_flowing(*slot, now)) drop(*slot, Interruption::Dropped);
    }
    return;
  }
  if (watch_.gave_up(now)) return run_.store_error(LauncherError::network());
  if (check_ && !check_->running() && watch_.check_due(now)) {
    for (size_t i = 0; i < hosts_.size(); ++i) {
      const size_t host = (next_check_host_ + i) % hosts_.size();
      if (!hosts_.usable(host)) continue;
      check_->start(hosts_.url(host), host_headers_[host]);
      next_check_host_ = host + 1;
      break;
    }
    watch_.check_sent(now);
  }
}

// Moves every transfer of a host that was left to the others, each continued from its first missing byte.
void ChunkTransfers::drop_host(size_t host) {
  for (auto& slot : slots_)
    if (slot->state == SlotState::Transferring && slot->host == host) drop(*slot, Interruption::Dropped);
}

// Makes afresh the transfers that have brought nothing for `silence`.
void ChunkTransfers::drop_silent(Clock::time_point now, Clock::duration silence) {
  for (auto& slot : slots_)
    if (slot->state == SlotState::Transferring && now - slot->last_byte >= silence) drop(*slot, Interruption::Dropped);
}

// Ends a running transfer at once (a stalled request would otherwise hold its slot until its time-out).
void ChunkTransfers::drop(Slot& slot, Interruption why) {
  curl_multi_remove_handle(multi_, slot.easy);
  writer_.transfer_ended(slot.transfer);
  --active_[slot.host];
  if (why == Interruption::Cancelled) {
    slot.state = SlotState::Ended;
    return;
  }
  requeue_front(slot, 0);
  slot.state = SlotState::Idle;
}

bool ChunkTransfers::may_start() const {
  return !run_.paused && (!watch_.waiting() || answered_while_waiting_);
}

void ChunkTransfers::advance(Slot& slot, Clock::time_point now) {
  if (slot.state == SlotState::BackingOff) {
    if (run_.abort || run_.stop) {
      slot.state = SlotState::Ended;
      return;
    }
    if (now < slot.retry_at) return;
    const auto& job = slot.jobs.front();
    pending_.push_back(PendingChunk{job.chunk, job.attempt + (slot.retry_counted ? 1 : 0)});
    slot.state = SlotState::Idle;
  }
  if (slot.state != SlotState::Idle) return;
  if (run_.abort || run_.stop) {
    slot.state = SlotState::Ended;
    return;
  }
  if (!may_start() || pending_.empty()) return;
  start(slot);
}

// Takes the run of consecutive chunks at the front of the queue and asks the least busy host for it,
// from its first byte not yet in the file.
void ChunkTransfers::start(Slot& slot) {
  size_t in_runs = 0;  // chunks the other transfers have yet to finish
  for (const auto& other : slots_)
    if (other->state == SlotState::Transferring)
      for (const auto& job : other->jobs) in_runs += fetched_[job.chunk] < run_.map.length(job.chunk) ? 1 : 0;
  const size_t run = chunks_per_request(pending_.size() + in_runs, slots_.size());
  slot.jobs.assign(1, pending_.front());
  pending_.pop_front();
  // Only chunks not begun join a run: a begun one is continued from its own first missing byte.
  while (slot.jobs.size() < run && !pending_.empty() && pending_.front().chunk == slot.jobs.back().chunk + 1 &&
         fetched_[pending_.front().chunk] == 0) {
    slot.jobs.push_back(pending_.front());
    pending_.pop_front();
  }
  const auto& map = run_.map;  // geometry only: never changes
  const uint32_t first = slot.jobs.front().chunk;
  slot.host = hosts_.pick(active_);
  ++active_[slot.host];
  slot.prepare(call_.client, hosts_.url(slot.host), host_headers_[slot.host], map.first_byte(first) + fetched_[first],
               map.last_byte(slot.jobs.back().chunk));
  curl_multi_add_handle(multi_, slot.easy);
  slot.state = SlotState::Transferring;
}

size_t ChunkTransfers::receive(Slot& slot, std::string_view piece) {
  if (!slot.head_checked && !slot.head_acceptable(run_.total())) return 0;
  if (run_.abort || run_.stop || call_.cancelled()) {
    slot.interruption = Interruption::Cancelled;
    return 0;
  }
  if (run_.paused) {
    slot.interruption = Interruption::Paused;
    return 0;
  }
  if (limit_ && !limit_->admit(piece.size())) {
    slot.throttled = true;  // curl keeps the piece and hands it over again after the resume
    return CURL_WRITEFUNC_PAUSE;
  }
  const auto now = Clock::now();
  slot.last_byte = now;
  host_flowed_[slot.host] = now;
  if (watch_.arrived(now)) call_.report_phase(PatchPhase::Downloading);
  const auto& map = run_.map;  // geometry only: never changes
  const uint64_t room = slot.position <= slot.to ? slot.to + 1 - slot.position : 0;
  auto kept = piece.substr(0, static_cast<size_t>(std::min<uint64_t>(piece.size(), room)));
  while (!kept.empty()) {
    const auto chunk = static_cast<uint32_t>(slot.position / map.chunk_size());
    const uint64_t chunk_end = map.last_byte(chunk) + 1;
    const auto part = kept.substr(0, static_cast<size_t>(std::min<uint64_t>(kept.size(), chunk_end - slot.position)));
    writer_.write(slot.transfer, slot.position, part);
    slot.position += part.size();
    fetched_[chunk] = slot.position - map.first_byte(chunk);
    run_.in_flight += part.size();
    if (slot.position == chunk_end) writer_.chunk_done(slot.transfer, chunk);
    kept.remove_prefix(part.size());
  }
  slot.received += piece.size();
  if (piece.size() > room) {
    slot.interruption = Interruption::Overflow;
    return 0;
  }
  return piece.size();
}

void ChunkTransfers::drive() {
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    bool answered = false;
    if (check_ && check_->finished(message->easy_handle, answered)) {
      if (answered) {
        // The host answers: transfers may start again, and those left silent are made afresh.
        watch_.answered(Clock::now());
        answered_while_waiting_ = true;
        drop_silent(Clock::now(), watch_.timing().silent_quiet / 2);
      }
      continue;
    }
    Slot* slot = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
    finish(*slot, message->data.result);
  }
}

uint32_t ChunkTransfers::first_incomplete(const Slot& slot) const {
  for (const auto& job : slot.jobs)
    if (fetched_[job.chunk] < run_.map.length(job.chunk)) return job.chunk;
  return slot.jobs.back().chunk;
}

// The run's chunks from `from_job` on that are not whole yet go back to the front, to be continued from
// their first missing byte.
void ChunkTransfers::requeue_front(const Slot& slot, size_t from_job) {
  for (size_t i = slot.jobs.size(); i > from_job; --i) {
    const auto& job = slot.jobs[i - 1];
    if (fetched_[job.chunk] < run_.map.length(job.chunk)) pending_.push_front(job);
  }
}

void ChunkTransfers::finish(Slot& slot, CURLcode code) {
  curl_multi_remove_handle(multi_, slot.easy);
  writer_.transfer_ended(slot.transfer);
  --active_[slot.host];
  const auto& url = hosts_.url(slot.host);
  switch (slot.interruption) {
    case Interruption::Cancelled:
      slot.state = SlotState::Ended;
      return;
    case Interruption::Paused:
    case Interruption::Dropped:
      requeue_front(slot, 0);
      slot.state = SlotState::Idle;
      return;
    case Interruption::Overflow:
      return settle_failure(slot, chunk_overflow(first_incomplete(slot), slot.received, slot.to + 1 - slot.from),
                            Failure::Faulty);
    case Interruption::WrongStatus:
      return settle_failure(slot, chunk_status_error(slot.status, slot.from, slot.to, url), Failure::Faulty);
    case Interruption::WrongRange:
      return settle_failure(slot, unexpected_range_status(206, slot.from, slot.to), Failure::Refused);
    case Interruption::Encoded:
      return settle_failure(slot, encoded_package(static_cast<uint16_t>(slot.status), *slot.content_encoding, url),
                            Failure::Refused);
    case Interruption::None:
      break;
  }
  if (code != CURLE_OK) {
    const auto error = curl_error(slot.easy, code, slot.error_buffer);
    if (!unreachable(code)) return settle_failure(slot, error, Failure::Faulty);
    const auto now = Clock::now();
    watch_.unreachable(now);
    // A body cut short is the host's doing, and so is a failure while other transfers bring bytes (a host
    // that cannot be reached while another one sends is left). When nothing comes at all, the network may
    // be at fault, and the link watch decides.
    const bool host_at_fault = slot.received > 0 || others_flowing(slot, now);
    return settle_failure(slot, error, host_at_fault ? Failure::Faulty : Failure::Unreachable);
  }
  long status = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 206) return settle_failure(slot, chunk_status_error(status, slot.from, slot.to, url), Failure::Faulty);
  if (slot.position != slot.to + 1) {
    const uint32_t chunk = first_incomplete(slot);
    return settle_failure(slot, chunk_short(chunk, fetched_[chunk], run_.map.length(chunk)), Failure::Faulty);
  }
  slot.state = SlotState::Idle;  // every chunk of the run was handed to the writer as it ended
}

// After a failed transfer: the chunks it had not reached go back to the front; the chunk it failed on is
// taken up by another host when this one is left. A host that could not be reached costs no retry: the
// chunk waits out a back-off (or, while the link watch waits, the network) and goes back to the queue as
// it was, the link watch bounding how long. Otherwise the chunk is retried after the back-off while it has
// retries left, or the download ends with the error.
void ChunkTransfers::settle_failure(Slot& slot, const LauncherError& error, Failure failure) {
  // Every asked-for byte arrived before the body ran on: what ran on was never kept.
  if (slot.position == slot.to + 1) {
    slot.state = SlotState::Idle;
    return;
  }
  const uint32_t failed = first_incomplete(slot);
  size_t failed_job = 0;
  while (slot.jobs[failed_job].chunk != failed) ++failed_job;
  requeue_front(slot, failed_job + 1);
  PendingChunk job = slot.jobs[failed_job];
  const bool other_host_takes_over =
      failure != Failure::Unreachable && (!hosts_.usable(slot.host) || hosts_.leave(slot.host));
  if (other_host_takes_over || (failure == Failure::Unreachable && watch_.waiting())) {
    pending_.push_front(job);
    slot.state = SlotState::Idle;
    return;
  }
  const bool worth_retry = failure == Failure::Unreachable ||
                           (failure == Failure::Faulty &&
                            (is_retryable(error) || (error.is(ErrorKind::Api) && error.status() == 200)));
  if (worth_retry && job.attempt + 1 <= kMaxChunkRetries) {
    slot.jobs.assign(1, job);
    slot.retry_counted = failure != Failure::Unreachable;
    slot.retry_at = Clock::now() + call_.delays.scaled(backoff_delay(slot.retry_counted ? job.attempt : 0));
    slot.state = SlotState::BackingOff;
    return;
  }
  run_.store_error(error);
  slot.state = SlotState::Ended;
}

// Whether another transfer is bringing bytes: then the network works, and what fails is this transfer's.
bool ChunkTransfers::others_flowing(const Slot& except, Clock::time_point now) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const auto& other) {
    return other.get() != &except && other->state == SlotState::Transferring && other->received > 0 &&
           now - other->last_byte < watch_.timing().silent_quiet;
  });
}

bool ChunkTransfers::other_host_flowing(size_t host, Clock::time_point now) const {
  for (size_t other = 0; other < hosts_.size(); ++other)
    if (other != host && hosts_.usable(other) && now - host_flowed_[other] < watch_.timing().silent_quiet &&
        active_[other] > 0)
      return true;
  return false;
}

void ChunkTransfers::report_if_due() {
  auto now = Clock::now();
  if (now < next_report_) return;
  next_report_ = now + report_interval_;
  if (watch_.waiting()) return;  // the page shows the wait, not a speed of nothing
  uint64_t downloaded = std::min(saturating_add(run_.committed, run_.in_flight), run_.total());
  double rate = speed_.update(downloaded, now);
  call_.report(progress_at(downloaded, run_.total(), rate));
}

// Resuming a transfer may hand its held piece over at once, and the limit may pause it again.
void ChunkTransfers::resume_throttled() {
  if (!limit_ || limit_->wait() > 0ms) return;
  for (auto& slot : slots_) {
    if (slot->state != SlotState::Transferring || !slot->throttled) continue;
    // Cleared before the resume, since that call may run on_chunk_data at once and set it again;
    // clearing it afterwards would leave the transfer paused with nothing to wake it.
    slot->throttled = false;
    curl_easy_pause(slot->easy, CURLPAUSE_CONT);
  }
}

std::chrono::milliseconds ChunkTransfers::poll_timeout() const {
  auto now = Clock::now();
  auto until = [&](Clock::time_point t) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(t - now), 0ms);
  };
  auto timeout = std::min({monitor_interval_, until(next_report_), std::chrono::milliseconds(kHandOverAge)});
  for (const auto& slot : slots_) {
    if (slot->state == SlotState::Idle && may_start() && !pending_.empty()) return 0ms;  // start the next one
    if (slot->state == SlotState::BackingOff) timeout = std::min(timeout, until(slot->retry_at));
    if (slot->state == SlotState::Transferring && slot->throttled) timeout = std::min(timeout, limit_->wait(now));
  }
  return timeout;
}

// The transfers are over once nothing is left to fetch and no transfer can bring anything back to the
// queue, or the download was stopped.
bool ChunkTransfers::all_ended() const {
  const bool busy = std::any_of(slots_.begin(), slots_.end(), [](const auto& s) {
    return s->state == SlotState::Transferring || s->state == SlotState::BackingOff;
  });
  if (busy) return false;
  return run_.abort || run_.stop || pending_.empty();
}

}  // namespace

void run_chunk_transfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                         const std::filesystem::path& state_path) {
  ChunkTransfers(run, std::move(pending), connections, state_path).run();
}

}  // namespace kivo
