/*
 * Serves HTTP from one poll loop plus a detached thread per call or stream. run() owns the
 * connections that are idle or still sending a head; once a head is whole it asks the router and
 * hands the descriptor to answer_call or run_stream. A call thread that keeps its connection alive
 * passes it back through the shared state's `returned` list and wakes the loop, while a stream's
 * connection ends with the stream. The request and stream counts in that state limit the threads
 * and tell run() when it may return.
 */
#include "cli/page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.hpp"

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSendTime{5000};  // a client that takes no bytes this long is dropped

// Has no destructor that closes `fd`: whoever drops a Connection from a list must have closed the
// descriptor or passed it on.
struct Connection {
  int fd = -1;
  std::string buffer;  // bytes received and not yet used
  Clock::time_point deadline;
  bool receiving = false;  // part of a head has arrived
};

// Sockets are non-blocking in the poll loop and blocking on request threads. The send timeout
// matters just for the blocking mode, where send() would otherwise wait without limit.
void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
  if (!blocking) return;
  // Splits milliseconds into seconds and microseconds: 5000 gives 5 and 0, 5250 would give 5 and
  // 250000.
  timeval limit{.tv_sec = kSendTime.count() / 1000, .tv_usec = kSendTime.count() % 1000 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// send() may take just part of the bytes, so the sent prefix is dropped and the rest tried again.
// A send that runs into the socket's timeout returns -1 and ends the loop with false. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Best effort on the poll thread: a refusal is small enough for an empty socket buffer.
void refuse_and_close(int fd, const PageResponse& response) {
  auto bytes = response_bytes(response, true);
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// Reads until `body` holds `length` bytes or the deadline passes; false when it did not arrive whole.
bool read_body(int fd, std::string& body, uint64_t length, Clock::time_point deadline) {
  char chunk[16384];
  while (body.size() < length) {
    // Worked out anew each round, so the deadline bounds the whole body and a client cannot extend
    // it by sending single bytes.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    // Asks for no more than the body still lacks, so the bytes of a following request stay in the
    // socket.
    ssize_t got = ::recv(fd, chunk, std::min<uint64_t>(sizeof chunk, length - body.size()), 0);
    if (got <= 0) return false;
    body.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

// Borrows the descriptor; run_stream closes it after the last write.
class SocketStreamWriter final : public StreamWriter {
 public:
  explicit SocketStreamWriter(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override { return send_all(fd_, bytes); }

 private:
  int fd_;
};

}  // namespace

// Held through shared_ptr by the server and by each request thread, so the mutex and both
// descriptors outlast a detached thread that is still inside leave().
struct PageServerState {
  PageServerLimits limits;
  int listen_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping = false;
  // Guards `requests`, `streams` and `returned`. The limits and descriptors are set in the
  // constructor, before run() reads them.
  std::mutex mutex;
  std::condition_variable ended;
  size_t requests = 0;
  size_t streams = 0;
  std::vector<Connection> returned;  // kept-alive connections handed back by request threads

  ~PageServerState() {
    ::close(listen_fd);
    ::close(wake_fd);
  }
  // The eventfd stays readable until run() drains it, so a wake sent while the loop is busy still
  // ends its next poll.
  void wake() {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  void give_back(Connection connection) {
    {
      // The connection must be in the list before the wake; the other way round the loop could
      // find the list empty and sleep again.
      std::lock_guard lock(mutex);
      returned.push_back(std::move(connection));
    }
    wake();
  }
  // Counts a request or stream in, unless the limit is reached.
  bool enter(bool stream) {
    std::lock_guard lock(mutex);
    // With max_requests at 64 the 64th request still enters (count 63), and the next is refused
    // until one leaves.
    size_t& count = stream ? streams : requests;
    if (count >= (stream ? limits.max_streams : limits.max_requests)) return false;
    ++count;
    return true;
  }
  void leave(bool stream) {
    std::lock_guard lock(mutex);
    --(stream ? streams : requests);
    ended.notify_all();
  }
};

namespace {

using State = PageServerState;

// A call on a thread of its own: the body, the answer, then the connection back to the poll loop.
void answer_call(std::shared_ptr<State> state, Connection connection, PageRequest request, uint64_t length,
                 std::function<PageResponse(const PageRequest&)> call) {
  // Closing or giving back the descriptor comes before leave(): run() closes the returned
  // connections once the counts are zero, and one added later would be missed.
  int fd = connection.fd;
  set_blocking(fd, true);
  auto expect = request.header("expect");
  // Such a client holds its body back until it gets the go-ahead; none is needed when the whole
  // body came along with the head.
  if (expect && iequals_ascii(*expect, "100-continue") && connection.buffer.size() < length)
    (void)send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  std::string rest;
  // The buffer may run past the body into the next request. With a length of 10 and 14 bytes
  // buffered, the last 4 are saved in `rest`, and read_body finds its 10 bytes already there.
  if (connection.buffer.size() > length) rest = connection.buffer.substr(length);
  connection.buffer.resize(std::min<uint64_t>(connection.buffer.size(), length));
  if (!read_body(fd, connection.buffer, length, Clock::now() + state->limits.body_time)) {
    (void)send_all(fd, response_bytes(status_response(408), true));
    ::close(fd);
  } else {
    request.body = std::move(connection.buffer);
    auto response = call(request);
    // Tested after the call has run, so a stop() during a long call closes the connection.
    bool keep = request.keep_alive() && !state->stopping;
    if (send_all(fd, response_bytes(response, !keep)) && keep)
      state->give_back(Connection{fd, std::move(rest), {}, false});
    else
      ::close(fd);
  }
  // Releases what the callable captured before this request is counted out, because run() may
  // return as soon as the counts reach zero.
  call = nullptr;
  state->leave(false);
}

// The response carries no length, so closing the connection is what marks its end; it is not
// handed back to the poll loop.
void run_stream(std::shared_ptr<State> state, int fd, std::string type, std::function<void(StreamWriter&)> stream) {
  set_blocking(fd, true);
  SocketStreamWriter writer(fd);
  if (writer.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nCache-Control: no-store\r\n"
                               "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
                               type)))
    stream(writer);
  ::close(fd);
  stream = nullptr;
  state->leave(true);
}

// Acts on a connection whose buffer may hold a whole head. False when the poll loop no longer owns it.
bool take_head(const std::shared_ptr<State>& state, Connection& connection, const PageRouter& router) {
  const auto& limits = state->limits;
  auto end = connection.buffer.find("\r\n\r\n");
  // The 3 spare bytes allow for a head of exactly the limit whose four-byte end has not fully
  // arrived: at 16384, a buffer of 16387 may still become valid. An end found beyond the limit
  // implies a larger buffer, so it gets the 431 too.
  if (end == std::string::npos || end > limits.max_head_bytes) {
    if (connection.buffer.size() <= limits.max_head_bytes + 3) return true;
    refuse_and_close(connection.fd, status_response(431));
    return false;
  }
  auto parsed = parse_request_head(std::string_view(connection.buffer).substr(0, end));
  if (!parsed.request) {
    refuse_and_close(connection.fd, status_response(parsed.refusal));
    return false;
  }
  // What stays in the buffer is the start of the body and perhaps of a next request; answer_call
  // separates them.
  connection.buffer.erase(0, end + 4);
  auto route = router(*parsed.request);
  if (route.kind == PageRoute::Kind::Reply) {
    refuse_and_close(connection.fd, route.reply);
    return false;
  }
  bool stream = route.kind == PageRoute::Kind::Stream;
  // run_stream reads no body, so the limit applies to calls alone.
  if (!stream && parsed.content_length > limits.max_body_bytes) {
    refuse_and_close(connection.fd, status_response(413, "Message larger than the bridge accepts.\n"));
    return false;
  }
  // Counted here and not on the new thread, so that run() cannot see zero counts while a thread it
  // has started is still on its way.
  if (!state->enter(stream)) {
    refuse_and_close(connection.fd, status_response(503));
    return false;
  }
  if (stream)
    std::thread(run_stream, state, connection.fd, std::move(route.stream_type), std::move(route.stream)).detach();
  else
    std::thread(answer_call, state, std::move(connection), std::move(*parsed.request), parsed.content_length,
                std::move(route.call)).detach();
  return false;
}

// Reads what arrived; false when the connection ended or was handed on.
bool receive(const std::shared_ptr<State>& state, Connection& connection, const PageRouter& router) {
  char chunk[16384];
  // One chunk per pass keeps a busy connection from holding up the others; poll reports the
  // remaining bytes again.
  ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) {
    ::close(connection.fd);
    return false;
  }
  // Set by the first byte of a head and not moved by later ones, so a head that trickles in still
  // runs out of time.
  if (!connection.receiving) connection.deadline = Clock::now() + state->limits.head_time;
  connection.receiving = true;
  connection.buffer.append(chunk, static_cast<size_t>(got));
  return take_head(state, connection, router);
}

void accept_all(const State& state, std::vector<Connection>& connections) {
  for (;;) {
    int fd = ::accept4(state.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Counts the poll loop's own list; connections held by request threads are not in it. The
    // limit must be at least 1, as there has to be an entry to close.
    if (connections.size() >= state.limits.max_connections) {
      auto oldest = std::min_element(connections.begin(), connections.end(),
                                     [](const Connection& a, const Connection& b) { return a.deadline < b.deadline; });
      ::close(oldest->fd);
      connections.erase(oldest);
    }
    connections.push_back({fd, {}, Clock::now() + state.limits.idle_time, false});
  }
}

}  // namespace

// Takes ownership of `listen_fd`, which the shared state closes. The eventfd is non-blocking so
// that neither wake() nor the drain in run() can hang.
PageServer::PageServer(int listen_fd, uint16_t port, PageServerLimits limits) : state_(std::make_shared<PageServerState>()), port_(port) {
  state_->limits = limits;
  state_->listen_fd = listen_fd;
  state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// stop() signals without waiting, and run() works on this object's members, so the object must
// outlive run().
PageServer::~PageServer() { stop(); }

Result<std::unique_ptr<PageServer>> PageServer::listen(uint16_t port, PageServerLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // getsockname reads the address back, because with port 0 the system picks the port during bind.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved first, as close() may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail(LauncherError::io_errno(error));
  }
  return std::unique_ptr<PageServer>(new PageServer(fd, ntohs(address.sin_port), limits));
}

void PageServer::run(PageRouter router) {
  auto& state = *state_;
  std::vector<Connection> connections;
  while (!state.stopping) {
    {
      std::lock_guard lock(state.mutex);
      for (auto& back : state.returned) {
        set_blocking(back.fd, false);
        // Leftover bytes count as a head already begun, so the shorter head_time applies.
        back.receiving = !back.buffer.empty();
        back.deadline = Clock::now() + (back.receiving ? state.limits.head_time : state.limits.idle_time);
        connections.push_back(std::move(back));
      }
      state.returned.clear();
    }
    // A kept-alive connection may have sent its next head along with the last body.
    std::erase_if(connections, [&](Connection& c) { return c.receiving && c.buffer.find("\r\n\r\n") != std::string::npos &&
                                                           !take_head(state_, c, router); });
    // Slots 0 and 1 are the listener and the wake descriptor; connection i sits in slot i + 2.
    std::vector<pollfd> polled{{state.listen_fd, POLLIN, 0}, {state.wake_fd, POLLIN, 0}};
    auto now = Clock::now();
    auto next = now + state.limits.idle_time;
    for (const auto& c : connections) {
      polled.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    // The cast rounds down, so 2.7 ms left becomes 2, and the added 1 makes poll wait 3. Without
    // it the loop would wake early and spin until the deadline. A deadline already past gives 0.
    int wait = static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
    // After an interrupted poll the zeros set in `revents` still stand, so the pass reads nothing
    // and just checks deadlines.
    if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) break;
    if (polled[1].revents) {
      uint64_t drained;
      (void)!::read(state.wake_fd, &drained, sizeof drained);
    }
    // The connections polled are the first ones of the list, in order; accept_all appends after them.
    std::vector<Connection> open;
    for (size_t i = 0; i < connections.size(); ++i) {
      auto& c = connections[i];
      // After false the descriptor is closed or belongs to a thread, so the entry must not be
      // kept.
      if (polled[i + 2].revents && !receive(state_, c, router)) continue;
      if (c.deadline <= Clock::now()) {
        if (c.receiving)
          refuse_and_close(c.fd, status_response(408));
        else
          ::close(c.fd);
        continue;
      }
      open.push_back(std::move(c));
    }
    connections = std::move(open);
    if (polled[0].revents) accept_all(state, connections);
  }
  for (const auto& c : connections) ::close(c.fd);
  // Threads may hand connections back while this waits, so the returned list is closed after the
  // counts reach zero.
  std::unique_lock lock(state.mutex);
  state.ended.wait(lock, [&] { return state.requests == 0 && state.streams == 0; });
  for (const auto& back : state.returned) ::close(back.fd);
  state.returned.clear();
}

void PageServer::stop() {
  // The flag goes first: a loop woken before it was set could go back to sleep.
  state_->stopping = true;
  state_->wake();
}

}  // namespace kivo
