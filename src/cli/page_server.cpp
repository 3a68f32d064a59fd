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
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.hpp"

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;  // non-blocking for its whole life: every wait on it is a poll with a deadline
  std::string buffer;  // bytes received and not yet used
  Clock::time_point deadline;
  bool receiving = false;  // part of a head has arrived
};

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Waits until `fd` is ready for `events`; false when the deadline passed or the connection failed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int left = millis_until(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, left);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline, int flags = 0) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The head, then the body from where it is: a page file is never copied into a response of its own.
bool send_response(int fd, const PageResponse& response, bool close, Clock::time_point deadline) {
  auto body = response.body_bytes();
  return send_all(fd, response_head(response, close), deadline, body.empty() ? 0 : MSG_MORE) &&
         send_all(fd, body, deadline);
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
    ssize_t got = ::recv(fd, chunk, std::min<uint64_t>(sizeof chunk, length - body.size()), 0);
    if (got > 0) {
      body.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

class SocketStreamWriter final : public StreamWriter {
 public:
  SocketStreamWriter(int fd, std::chrono::milliseconds write_time) : fd_(fd), write_time_(write_time) {}
  bool write(std::string_view bytes) override { return send_all(fd_, bytes, Clock::now() + write_time_); }

 private:
  int fd_;
  std::chrono::milliseconds write_time_;
};

}  // namespace

struct PageServerState {
  using Kind = PageRoute::Kind;

  PageServerLimits limits;
  uint16_t port = 0;
  int listen_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping = false;
  std::mutex mutex;
  std::condition_variable ended;
  size_t pages = 0, calls = 0, streams = 0;  // requests being answered, by the slots they hold
  std::vector<Connection> returned;  // kept-alive connections handed back by request threads

  ~PageServerState() {
    ::close(listen_fd);
    ::close(wake_fd);
  }
  void wake() {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  void give_back(Connection connection) {
    {
      std::lock_guard lock(mutex);
      returned.push_back(std::move(connection));
    }
    wake();
  }
  std::pair<size_t&, size_t> slots(Kind kind) {
    if (kind == Kind::Page) return {pages, limits.max_page_requests};
    if (kind == Kind::Call) return {calls, limits.max_calls};
    return {streams, limits.max_streams};
  }
  // Counts a request in, unless its kind's slots are all taken.
  bool enter(Kind kind) {
    std::lock_guard lock(mutex);
    auto [count, limit] = slots(kind);
    if (count >= limit) return false;
    ++count;
    return true;
  }
  void leave(Kind kind) {
    std::lock_guard lock(mutex);
    --slots(kind).first;
    ended.notify_all();
  }
  bool idle() { return pages == 0 && calls == 0 && streams == 0; }
};

namespace {

using State = PageServerState;

// Sends the response, then hands a kept-alive connection back to the poll loop (with what arrived after
// the request) or closes it.
void finish(State& state, Connection connection, const PageRequest& request, const PageResponse& response) {
  bool keep = request.keep_alive() && !state.stopping;
  if (send_response(connection.fd, response, !keep, Clock::now() + state.limits.send_time) && keep)
    state.give_back(std::move(connection));
  else
    ::close(connection.fd);
}

// A call on a thread of its own: the body, the answer, then the connection back to the poll loop.
void answer_call(std::shared_ptr<State> state, Connection connection, PageRequest request, uint64_t length,
                 std::function<PageResponse(const PageRequest&)> call) {
  int fd = connection.fd;
  auto expect = request.header("expect");
  if (expect && iequals_ascii(*expect, "100-continue") && connection.buffer.size() < length)
    (void)send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + state->limits.send_time);
  std::string rest;
  if (connection.buffer.size() > length) rest = connection.buffer.substr(length);
  connection.buffer.resize(std::min<uint64_t>(connection.buffer.size(), length));
  if (!read_body(fd, connection.buffer, length, Clock::now() + state->limits.body_time)) {
    (void)send_all(fd, response_bytes(status_response(408), true), Clock::now() + state->limits.send_time);
    ::close(fd);
  } else {
    request.body = std::move(connection.buffer);
    auto response = call(request);
    finish(*state, Connection{fd, std::move(rest), {}, false}, request, response);
  }
  call = nullptr;
  state->leave(PageRoute::Kind::Call);
}

void answer_page(std::shared_ptr<State> state, Connection connection, PageRequest request, PageResponse response) {
  finish(*state, std::move(connection), request, response);
  state->leave(PageRoute::Kind::Page);
}

void run_stream(std::shared_ptr<State> state, int fd, std::string type, std::function<void(StreamWriter&)> stream) {
  SocketStreamWriter writer(fd, state->limits.send_time);
  if (writer.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nCache-Control: no-store\r\n"
                               "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
                               type)))
    stream(writer);
  ::close(fd);
  stream = nullptr;
  state->leave(PageRoute::Kind::Stream);
}

// Starts the routed request on a thread of its own; false (and refused) when no thread could be made.
bool start(const std::shared_ptr<State>& state, Connection& connection, ParsedHead& parsed, PageRoute& route) {
  try {
    switch (route.kind) {
      case PageRoute::Kind::Page:
        std::thread(answer_page, state, std::move(connection), std::move(*parsed.request), std::move(route.reply)).detach();
        return true;
      case PageRoute::Kind::Call:
        std::thread(answer_call, state, std::move(connection), std::move(*parsed.request), parsed.content_length,
                    std::move(route.call)).detach();
        return true;
      case PageRoute::Kind::Stream:
        std::thread(run_stream, state, connection.fd, std::move(route.stream_type), std::move(route.stream)).detach();
        return true;
      case PageRoute::Kind::Reply: break;
    }
  } catch (const std::system_error&) {
    // No thread: the descriptor (a plain number, unchanged by the move) is still the caller's to close.
  }
  return false;
}

// Acts on a connection whose buffer may hold a whole head. False when the poll loop no longer owns it.
bool take_head(const std::shared_ptr<State>& state, Connection& connection, const PageRouter& router) {
  const auto& limits = state->limits;
  auto end = connection.buffer.find("\r\n\r\n");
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
  if (!names_own_address(*parsed.request->header("host"), state->port)) {
    refuse_and_close(connection.fd, status_response(421, "This server answers to its own address only.\n"));
    return false;
  }
  connection.buffer.erase(0, end + 4);
  auto route = router(*parsed.request);
  if (route.kind == PageRoute::Kind::Reply) {
    refuse_and_close(connection.fd, route.reply);
    return false;
  }
  if (route.kind != PageRoute::Kind::Call && parsed.content_length > 0) {
    refuse_and_close(connection.fd, status_response(400, "This request takes no body.\n"));
    return false;
  }
  if (parsed.content_length > limits.max_body_bytes) {
    refuse_and_close(connection.fd, status_response(413, "Message larger than the bridge accepts.\n"));
    return false;
  }
  if (!state->enter(route.kind)) {
    refuse_and_close(connection.fd, status_response(503));
    return false;
  }
  if (!start(state, connection, parsed, route)) {
    state->leave(route.kind);
    refuse_and_close(connection.fd, status_response(503));
  }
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

// Accepts every waiting connection. False when accepting failed for want of room (EMFILE, ENFILE,
// ENOBUFS, ENOMEM) or anything else that is not about one connection: the listening socket stays
// readable then, so the caller leaves it alone for a while instead of spinning on it.
bool accept_all(const State& state, std::vector<Connection>& connections) {
  for (;;) {
    int fd = ::accept4(state.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN) return true;
      if (errno == ECONNABORTED || errno == EPROTO || errno == EPERM || errno == EINTR) continue;
      return false;
    }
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

PageServer::PageServer(int listen_fd, uint16_t port, PageServerLimits limits) : state_(std::make_shared<PageServerState>()), port_(port) {
  state_->limits = limits;
  state_->port = port;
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
  Clock::time_point accept_again{};  // out of descriptors: the listening socket is left alone until then
  while (!state.stopping) {
    {
      std::lock_guard lock(state.mutex);
      for (auto& back : state.returned) {
        back.receiving = !back.buffer.empty();
        back.deadline = Clock::now() + (back.receiving ? state.limits.head_time : state.limits.idle_time);
        connections.push_back(std::move(back));
      }
      state.returned.clear();
    }
    // A kept-alive connection may have sent its next head along with the last body.
    std::erase_if(connections, [&](Connection& c) { return c.receiving && c.buffer.find("\r\n\r\n") != std::string::npos &&
                                                           !take_head(state_, c, router); });
    auto now = Clock::now();
    const bool listening = now >= accept_again;
    std::vector<pollfd> polled{{state.wake_fd, POLLIN, 0}, {listening ? state.listen_fd : -1, POLLIN, 0}};
    auto next = listening ? now + state.limits.idle_time : accept_again;
    for (const auto& c : connections) {
      polled.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    int wait = static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
    if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) break;
    if (polled[0].revents) {
      uint64_t drained;
      (void)!::read(state.wake_fd, &drained, sizeof drained);
    }
    // The connections polled are the first ones of the list, in order; accept_all appends after them.
    std::vector<Connection> open;
    for (size_t i = 0; i < connections.size(); ++i) {
      auto& c = connections[i];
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
    if (polled[1].revents && !accept_all(state, connections)) accept_again = Clock::now() + state.limits.accept_pause;
  }
  for (const auto& c : connections) ::close(c.fd);
  std::unique_lock lock(state.mutex);
  state.ended.wait(lock, [&] { return state.idle(); });
  for (const auto& back : state.returned) ::close(back.fd);
  state.returned.clear();
}

void PageServer::stop() {
  // The flag goes first: a loop woken before it was set could go back to sleep.
  state_->stopping = true;
  state_->wake();
}

}  // namespace kivo
