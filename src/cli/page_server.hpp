#pragma once
// serve-page's HTTP server on 127.0.0.1. Any program of any user on this machine can connect to it, so
// it is built to stay responsive to the page whatever others do:
// - request heads are read by one poll loop with a deadline per connection: idle and slow connections
//   cost a descriptor, never a thread, and are closed when their time is up;
// - a request is routed on its head alone, so a refused request (wrong token, foreign Origin or Host, a
//   body where none belongs or over the limit) is answered without reading its body;
// - only the bridge's calls carry a body, and they, the page's files and the event streams each have
//   slots of their own: requests anyone may make (the page's files) can never take a call's slot;
// - a routed request runs on a thread of its own, and an event stream keeps its thread while it is open,
//   so neither holds up the calls; every response is sent within a deadline of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/page_request.hpp"
#include "core/launcher_error.hpp"

namespace kivo {

struct PageServerLimits {
  size_t max_head_bytes = 16 << 10;
  size_t max_body_bytes = 1 << 20;
  std::chrono::milliseconds head_time{5000};   // from the first byte of a head to its end
  std::chrono::milliseconds body_time{10000};  // from the end of the head to the end of the body
  std::chrono::milliseconds idle_time{30000};  // a connection that sends nothing is closed after this
  std::chrono::milliseconds send_time{5000};   // for the whole of a response, or one write to a stream
  std::chrono::milliseconds accept_pause{100};  // out of descriptors: how long new connections wait
  size_t max_connections = 512;                // beyond it the connection idle longest is closed
  size_t max_page_requests = 32;               // the page's files being sent at once
  size_t max_calls = 64;                       // bridge calls being answered at once (they wait for commands)
  size_t max_streams = 32;
};

// Writes to an open event stream; false once the client is gone or too slow to take the bytes.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
};

// What to do with a request whose head has arrived. Built on the poll thread: it must not block.
struct PageRoute {
  enum class Kind {
    Reply,   // a refusal, sent at once; the connection is then closed
    Page,    // one of the page's own files (or another fixed answer): no body, in the page's slots
    Call,    // a bridge call that passed the token check: a body up to the limit, in the calls' slots
    Stream,  // an event stream that passed the token check: no body, in the streams' slots
  };
  Kind kind = Kind::Reply;
  PageResponse reply;                                   // Reply and Page: sent as it is
  std::function<PageResponse(const PageRequest&)> call;  // Call: runs with the whole body read
  std::string stream_type;                              // Stream: the response's Content-Type
  std::function<void(StreamWriter&)> stream;            // Stream: writes until it returns; then closed

  static PageRoute refuse(PageResponse response) { return {Kind::Reply, std::move(response), {}, {}, {}}; }
  static PageRoute page(PageResponse response) { return {Kind::Page, std::move(response), {}, {}, {}}; }
  static PageRoute checked_call(std::function<PageResponse(const PageRequest&)> call) { return {Kind::Call, {}, std::move(call), {}, {}}; }
  static PageRoute open_stream(std::string type, std::function<void(StreamWriter&)> writer) {
    return {Kind::Stream, {}, {}, std::move(type), std::move(writer)};
  }
};
using PageRouter = std::function<PageRoute(const PageRequest& head)>;

struct PageServerState;

class PageServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port). Requests whose Host names anything but this server's
  // own address and port are refused (421) before they are routed.
  static Result<std::unique_ptr<PageServer>> listen(uint16_t port, PageServerLimits limits = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const { return port_; }
  // Serves until stop(); returns once every request thread has ended.
  void run(PageRouter router);
  // Thread-safe; the event streams' writers must return by themselves (their source stops them).
  void stop();

 private:
  PageServer(int listen_fd, uint16_t port, PageServerLimits limits);

  std::shared_ptr<PageServerState> state_;
  uint16_t port_;
};

}  // namespace kivo
