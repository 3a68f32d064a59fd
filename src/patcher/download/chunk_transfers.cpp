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
#include "patcher/download/part_file.hpp"
#include "patcher/download/speed_estimate.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxChunkRetries = 11;
constexpr long kReceiveBufferBytes = 64 * 1024;  // fewer, larger pieces than curl's 16 KiB: less work per byte

// A transfer slot plays the part of one worker: it fetches one chunk at a time, handing each piece to the
// writer as it arrives, so no chunk is ever held in memory.
enum class SlotState { Idle, Transferring, BackingOff, Ended };
// Why the write callback refused a piece.
enum class Interruption { None, Cancelled, Paused, Overflow, WrongStatus };

struct Slot {
  ParallelRun* run = nullptr;
  ChunkWriter* writer = nullptr;
  size_t transfer = 0;  // its number with the writer
  BandwidthLimit* limit = nullptr;  // shared by every slot of the download; null: no limit
  bool throttled = false;           // paused by the limit, resumed once it allows again
  CURL* easy = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  SlotState state = SlotState::Idle;
  PendingChunk job{};
  uint64_t first_byte = 0;  // where the chunk starts in the file
  uint64_t length = 0;
  uint64_t received = 0;
  bool status_checked = false;
  long status = 0;
  Interruption interruption = Interruption::None;
  Clock::time_point retry_at{};
};

// Hands each piece to the writer with its place in the part file. Stops at the first piece that must not
// be kept: a status other than 206, a cancel or pause (a failed write aborts the run), or more bytes than
// the chunk holds.
size_t on_chunk_data(char* data, size_t size, size_t count, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  auto& run = *slot.run;
  const size_t piece = size * count;
  if (!slot.status_checked) {
    slot.status_checked = true;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &slot.status);
    if (slot.status != 206) {
      slot.interruption = Interruption::WrongStatus;
      return 0;
    }
  }
  if (run.abort || run.stop || run.call.cancelled()) {
    slot.interruption = Interruption::Cancelled;
    return 0;
  }
  if (run.paused) {
    slot.interruption = Interruption::Paused;
    return 0;
  }
  if (slot.limit && !slot.limit->admit(piece)) {
    slot.throttled = true;  // curl keeps the piece and hands it over again after the resume
    return CURL_WRITEFUNC_PAUSE;
  }
  if (slot.received < slot.length) {
    const auto kept = static_cast<size_t>(std::min<uint64_t>(piece, slot.length - slot.received));
    slot.writer->write(slot.transfer, slot.first_byte + slot.received, {data, kept});
  }
  slot.received += piece;
  run.in_flight += piece;
  if (slot.received > slot.length) {
    slot.interruption = Interruption::Overflow;
    return 0;
  }
  return piece;
}

LauncherError chunk_status_error(long status, uint64_t first, uint64_t last, std::string_view url) {
  auto code = static_cast<uint16_t>(status);
  if (code == 401 || code == 403) return LauncherError::unauthorized();
  if (is_transient_status(code) || (code >= 200 && code <= 299)) return unexpected_range_status(code, first, last);
  return download_failed(code, url);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

class ChunkTransfers {
 public:
  ChunkTransfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                 const std::filesystem::path& state_path);
  ~ChunkTransfers();
  ChunkTransfers(const ChunkTransfers&) = delete;
  ChunkTransfers& operator=(const ChunkTransfers&) = delete;

  void run();

 private:
  void watch_flags();
  void drop_transfers(Interruption why);
  void advance(Slot& slot);
  void start(Slot& slot, PendingChunk job);
  void drive();
  void finish(Slot& slot, CURLcode code);
  void settle_failure(Slot& slot, const LauncherError& error);
  void report_if_due();
  void resume_throttled();
  std::chrono::milliseconds poll_timeout() const;
  bool all_ended() const;

  ParallelRun& run_;
  const DownloadCall& call_;
  std::deque<PendingChunk> pending_;  // touched by the transfer thread only
  std::unique_ptr<BandwidthLimit> limit_;
  std::vector<std::unique_ptr<Slot>> slots_;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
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
      pending_(std::move(pending)),
      limit_(run.call.request.rate_limit ? std::make_unique<BandwidthLimit>(run.call.request.rate_limit) : nullptr),
      multi_(curl_multi_init()),
      monitor_interval_(std::max(run.call.delays.scaled(80ms), 1ms)),
      report_interval_(std::max(run.call.delays.scaled(250ms), 1ms)),
      speed_(Clock::now(), run.committed.load()),
      next_report_(Clock::now() + report_interval_),
      writer_(run, state_path, connections) {
  for (const auto& [name, value] : call_.auth_headers())
    headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
  for (uint32_t i = 0; i < connections; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->run = &run_;
    slot->writer = &writer_;
    slot->transfer = i;
    slot->limit = limit_.get();
    slot->easy = curl_easy_init();
    if (!multi_ || !slot->easy) {
      run_.store_error(LauncherError::http("could not create a request"));
      slot->state = SlotState::Ended;
    } else {
      call_.client.apply_settings(slot->easy, call_.request.url);
      if (headers_) curl_easy_setopt(slot->easy, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(slot->easy, CURLOPT_WRITEFUNCTION, &on_chunk_data);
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
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(headers_);
}

void ChunkTransfers::run() {
  for (;;) {
    watch_flags();
    for (auto& slot : slots_) advance(*slot);
    if (all_ended()) return;
    resume_throttled();
    drive();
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
  }
  if (run_.abort || run_.stop) drop_transfers(Interruption::Cancelled);
  else if (run_.paused) drop_transfers(Interruption::Paused);
}

// Ends the running transfers at once (a stalled request would otherwise hold its slot until its time-out).
void ChunkTransfers::drop_transfers(Interruption why) {
  for (auto& slot : slots_) {
    if (slot->state != SlotState::Transferring) continue;
    curl_multi_remove_handle(multi_, slot->easy);
    writer_.transfer_ended(slot->transfer);
    run_.in_flight -= slot->received;
    if (why == Interruption::Paused) {
      pending_.push_front(slot->job);
      slot->state = SlotState::Idle;
    } else {
      slot->state = SlotState::Ended;
    }
  }
}

void ChunkTransfers::advance(Slot& slot) {
  if (slot.state == SlotState::BackingOff) {
    if (run_.abort || run_.stop) {
      slot.state = SlotState::Ended;
      return;
    }
    if (Clock::now() < slot.retry_at) return;
    pending_.push_back(PendingChunk{slot.job.chunk, slot.job.attempt + 1});
    slot.state = SlotState::Idle;
  }
  if (slot.state != SlotState::Idle) return;
  if (run_.abort || run_.stop) {
    slot.state = SlotState::Ended;
    return;
  }
  if (run_.paused) return;
  if (pending_.empty()) {
    slot.state = SlotState::Ended;
    return;
  }
  auto job = pending_.front();
  pending_.pop_front();
  start(slot, job);
}

void ChunkTransfers::start(Slot& slot, PendingChunk job) {
  slot.job = job;
  slot.first_byte = run_.map.first_byte(job.chunk);
  slot.length = run_.map.length(job.chunk);
  slot.received = 0;
  slot.status_checked = false;
  slot.status = 0;
  slot.interruption = Interruption::None;
  slot.throttled = false;
  slot.error_buffer[0] = '\0';
  auto range = fmt::format("{}-{}", slot.first_byte, run_.map.last_byte(job.chunk));
  curl_easy_setopt(slot.easy, CURLOPT_RANGE, range.c_str());
  curl_multi_add_handle(multi_, slot.easy);
  slot.state = SlotState::Transferring;
}

void ChunkTransfers::drive() {
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Slot* slot = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
    CURLcode code = message->data.result;
    finish(*slot, code);
  }
}

void ChunkTransfers::finish(Slot& slot, CURLcode code) {
  curl_multi_remove_handle(multi_, slot.easy);
  writer_.transfer_ended(slot.transfer);
  const uint64_t first = run_.map.first_byte(slot.job.chunk);
  const uint64_t last = run_.map.last_byte(slot.job.chunk);
  switch (slot.interruption) {
    case Interruption::Cancelled:
      run_.in_flight -= slot.received;
      slot.state = SlotState::Ended;
      return;
    case Interruption::Paused:
      run_.in_flight -= slot.received;
      pending_.push_front(slot.job);
      slot.state = SlotState::Idle;
      return;
    case Interruption::Overflow:
      return settle_failure(slot, chunk_overflow(slot.job.chunk, slot.received, slot.length));
    case Interruption::WrongStatus:
      return settle_failure(slot, chunk_status_error(slot.status, first, last, call_.request.url));
    case Interruption::None:
      break;
  }
  if (code != CURLE_OK) return settle_failure(slot, curl_error(slot.easy, code, slot.error_buffer));
  long status = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 206) return settle_failure(slot, chunk_status_error(status, first, last, call_.request.url));
  if (slot.received != slot.length)
    return settle_failure(slot, chunk_short(slot.job.chunk, slot.received, slot.length));
  slot.state = SlotState::Idle;  // the writer moves the bytes from in flight to committed
  writer_.chunk_done(slot.job.chunk);
}

void ChunkTransfers::settle_failure(Slot& slot, const LauncherError& error) {
  run_.in_flight -= slot.received;
  bool worth_retry = is_retryable(error) || (error.is(ErrorKind::Api) && error.status() == 200);
  if (worth_retry && slot.job.attempt + 1 <= kMaxChunkRetries) {
    slot.retry_at = Clock::now() + call_.delays.scaled(backoff_delay(slot.job.attempt));
    slot.state = SlotState::BackingOff;
    return;
  }
  run_.store_error(error);
  slot.state = SlotState::Ended;
}

void ChunkTransfers::report_if_due() {
  auto now = Clock::now();
  if (now < next_report_) return;
  next_report_ = now + report_interval_;
  uint64_t downloaded = std::min(saturating_add(run_.committed, run_.in_flight), run_.total());
  double rate = speed_.update(downloaded, now);
  call_.report(progress_at(downloaded, run_.total(), rate));
}

// Resuming a transfer may hand its held piece over at once, and the limit may pause it again.
void ChunkTransfers::resume_throttled() {
  if (!limit_ || limit_->wait() > 0ms) return;
  for (auto& slot : slots_) {
    if (slot->state != SlotState::Transferring || !slot->throttled) continue;
    slot->throttled = false;
    curl_easy_pause(slot->easy, CURLPAUSE_CONT);
  }
}

std::chrono::milliseconds ChunkTransfers::poll_timeout() const {
  auto now = Clock::now();
  auto until = [&](Clock::time_point t) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(t - now), 0ms);
  };
  auto timeout = std::min(monitor_interval_, until(next_report_));
  for (const auto& slot : slots_) {
    if (slot->state == SlotState::Idle && !run_.paused) return 0ms;  // a finished chunk: start the next one
    if (slot->state == SlotState::BackingOff) timeout = std::min(timeout, until(slot->retry_at));
    if (slot->state == SlotState::Transferring && slot->throttled) timeout = std::min(timeout, limit_->wait(now));
  }
  return timeout;
}

bool ChunkTransfers::all_ended() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->state == SlotState::Ended; });
}

}  // namespace

void run_chunk_transfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                         const std::filesystem::path& state_path) {
  ChunkTransfers(run, std::move(pending), connections, state_path).run();
}

}  // namespace kivo
