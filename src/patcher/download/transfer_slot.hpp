#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "net/http_client.hpp"

namespace kivo {

struct PendingChunk {
  uint32_t chunk;
  uint32_t attempt;  // retries made so far
};

enum class SlotState { Idle, Transferring, BackingOff, Ended };
// Why a transfer stopped before its body ended.
enum class Interruption {
  None,
  Cancelled,    // the job was cancelled or the download aborted
  Paused,       // the job was paused
  Dropped,      // made afresh: it went silent, or the network came back or the machine woke up
  Overflow,     // more bytes than the range holds
  WrongStatus,  // any status but 206
  WrongRange,   // a 206 for other bytes, or of a file of another size
  Encoded,      // the body is compressed or otherwise encoded, not the package's own bytes
};

// One transfer of a run of consecutive chunks, from the first byte of the first one that the file does
// not hold yet to the last byte of the last one; a transfer slot plays the part of one worker.
struct Slot {
  using Clock = std::chrono::steady_clock;

  class Receiver {
   public:
    virtual ~Receiver() = default;
    // A piece of the body: how much of it curl may count as taken (anything less stops the transfer),
    // or CURL_WRITEFUNC_PAUSE.
    virtual size_t receive(Slot& slot, std::string_view piece) = 0;
  };

  Receiver* owner = nullptr;
  size_t transfer = 0;  // its number with the writer
  CURL* easy = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  SlotState state = SlotState::Idle;
  std::vector<PendingChunk> jobs;  // the run's chunks, in file order
  size_t host = 0;
  uint64_t from = 0;      // the first byte asked for
  uint64_t to = 0;        // the last byte asked for
  uint64_t position = 0;  // where the next byte of the body goes
  uint64_t received = 0;  // body bytes received by this transfer, kept or not (announced, for one too long)
  bool head_checked = false;
  bool throttled = false;  // paused by the speed limit, resumed once it allows again
  Interruption interruption = Interruption::None;
  long status = 0;
  std::optional<std::string> content_range;     // of the response whose head arrives
  std::optional<std::string> content_encoding;
  Clock::time_point started{};
  Clock::time_point last_byte{};  // or when it started, before its first byte
  Clock::time_point retry_at{};
  bool retry_counted = true;  // whether the chunk backing off spends one of its retries

  // Readies the handle for a new transfer of `from`..`to` from `url` with `headers` (which outlive it).
  void prepare(const HttpClient& client, const std::string& url, curl_slist* headers, uint64_t first, uint64_t last);
  // The first piece of a body: whether this answer may be written (else `interruption` says why).
  bool head_acceptable(uint64_t total);

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_data(char* data, size_t size, size_t count, void* self);
};

// Error for a chunk answer with another status than 206.
LauncherError chunk_status_error(long status, uint64_t first, uint64_t last, std::string_view url);

}  // namespace kivo
