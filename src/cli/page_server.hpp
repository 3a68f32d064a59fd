#pragma once
// serve-page's HTTP server on 127.0.0.1. Any program of any user on this machine can connect to it, so
// it is built to stay responsive to the page whatever others do:
// - request heads are read by one poll loop with a deadline per connection: idle and slow connections
//   cost a descriptor, never a thread, and are closed when their time is up;
// - a request is routed on its head alone, so a refused request (wrong token, foreign Origin, a body over
//   the limit) is answered without reading its body;
// - a routed request runs on a thread of its own, and an event stream keeps its thread while it is open,
//   so neither holds up the calls.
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
  size_t max_connections = 512;                // beyond it the connection idle longest is closed
  size_t max_requests = 64;                    // requests being answered at once (calls wait for commands)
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
  enum class Kind { Reply, Call, Stream };
  Kind kind = Kind::Reply;
  PageResponse reply;                                   // Reply: sent as it is, the connection then closed
  std::function<PageResponse(const PageRequest&)> call;  // Call: runs with the whole body read
  std::string stream_type;                              // Stream: the response's Content-Type
  std::function<void(StreamWriter&)> stream;            // Stream: writes until it returns; then closed

  static PageRoute refuse(PageResponse response) { return {Kind::Reply, std::move(response), {}, {}, {}}; }
  static PageRoute answer(std::function<PageResponse(const PageRequest&)> call) { return {Kind::Call, {}, std::move(call), {}, {}}; }
  static PageRoute open_stream(std::string type, std::function<void(StreamWriter&)> writer) {
    return {Kind::Stream, {}, {}, std::move(type), std::move(writer)};
  }
};
using PageRouter = std::function<PageRoute(const PageRequest& head)>;

struct PageServerState;

class PageServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port).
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
