/*
 * Plays Discord's side of the local socket protocol so that tests can see what a client sends and
 * choose how it is answered. An acceptor thread starts one serving thread per connection, which
 * reads a frame, records it and then replies. The test thread reads the records and changes the
 * reply mode meanwhile, so mutex_ guards the frames, the reply settings, the open descriptors and
 * the thread list. A stopped peer cannot be started again.
 */
#include "fake_discord_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kivo::testing {
namespace {

// Polls in slices of 10 ms so that a thread notices the stop flag soon even when nothing arrives.
// A hang-up also counts as readable; the read that follows then finds the end of the stream.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 10);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// A stream socket may deliver a frame in pieces, so this reads until the full size is there. It
// returns false on end of stream, error or stop, and true at once for size 0.
bool read_all(int fd, char* out, size_t size, const std::atomic<bool>& stopping) {
  size_t done = 0;
  while (done < size) {
    if (!wait_readable(fd, stopping)) return false;
    ssize_t got = ::recv(fd, out + done, size - done, 0);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Written byte by byte on purpose, independent of the client's own framing code.
void send_frame(int fd, uint32_t opcode, const std::string& payload, uint32_t declared_length) {
  std::string bytes;
  // Both numbers go out with the lowest byte first, so opcode 1 becomes 01 00 00 00. The declared
  // length is a separate argument so that a frame can claim more than it carries.
  for (uint32_t v : {opcode, declared_length})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  bytes += payload;
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void send_json(int fd, uint32_t opcode, const Json& body) {
  auto text = body.dump();
  send_frame(fd, opcode, text, static_cast<uint32_t>(text.size()));
}

}  // namespace

FakeDiscordPeer::FakeDiscordPeer(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
  std::filesystem::create_directories(path_.parent_path());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("fake Discord peer cannot listen on " + path_.string());
  // Started only once the socket is listening, so a client can connect as soon as the constructor
  // returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDiscordPeer::~FakeDiscordPeer() { stop(); }

// Takes effect from the next activity frame that is handled; handshakes and clears are answered
// normally in every mode.
void FakeDiscordPeer::reply_with(Reply reply, std::string error_message) {
  std::lock_guard lock(mutex_);
  reply_ = reply;
  error_message_ = std::move(error_message);
}

void FakeDiscordPeer::accept_loop() {
  int count = 0;
  while (wait_readable(listen_fd_, stopping_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor and its thread are registered under one lock, so other threads see both or
    // neither. Connections are numbered from 1.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    servers_.emplace_back([this, fd, n = ++count] { serve(fd, n); });
  }
}

void FakeDiscordPeer::serve(int fd, int connection) {
  for (;;) {
    char header[8];
    if (!read_all(fd, header, sizeof header, stopping_)) break;
    uint32_t opcode = 0, length = 0;
    std::memcpy(&opcode, header, 4);
    std::memcpy(&length, header + 4, 4);
    std::string payload(length, '\0');
    if (!read_all(fd, payload.data(), length, stopping_)) break;
    auto body = Json::parse(payload, nullptr, false);
    // Recorded before the reply is sent, so a client that has its answer can rely on the frame
    // being in frames().
    record(connection, opcode, body);
    if (opcode == 0) {
      send_json(fd, 1, {{"cmd", "DISPATCH"}, {"data", {{"v", 1}}}, {"evt", "READY"}, {"nonce", nullptr}});
      continue;
    }
    Reply reply;
    std::string message;
    {
      // The settings are copied so that no lock is held while sending.
      std::lock_guard lock(mutex_);
      reply = reply_;
      message = error_message_;
    }
    // Clearing is always accepted, so a refused activity can be told from a refused clear.
    if (body["args"]["activity"].is_null()) reply = Reply::Accept;
    auto nonce = body["nonce"];
    // Hanging up leaves the loop and closes the connection. Staying silent keeps it open and reads
    // on, so the client runs into its own time limit.
    if (reply == Reply::HangUp) break;
    if (reply == Reply::Silent) continue;
    if (reply == Reply::Oversized) send_frame(fd, 1, "{}", 1u << 30);
    if (reply == Reply::Error)
      send_json(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"data", {{"code", 4000}, {"message", message}}},
                        {"evt", "ERROR"}, {"nonce", nonce}});
    if (reply == Reply::Accept)
      send_json(fd, 1, {{"cmd", "SET_ACTIVITY"}, {"data", body["args"]["activity"]}, {"evt", nullptr}, {"nonce", nonce}});
  }
  // The descriptor leaves the list before it is closed, under the same lock. Otherwise
  // drop_connections() could shut down an unrelated descriptor that had been given the same
  // number.
  std::lock_guard lock(mutex_);
  auto it = std::find(open_fds_.begin(), open_fds_.end(), fd);
  if (it != open_fds_.end()) open_fds_.erase(it);
  ::close(fd);
}

void FakeDiscordPeer::record(int connection, uint32_t opcode, const Json& body) {
  std::lock_guard lock(mutex_);
  frames_.push_back({connection, opcode, body});
}

void FakeDiscordPeer::drop_connections() {
  std::lock_guard lock(mutex_);
  // This shuts the connections down without closing them, because each descriptor belongs to its
  // serving thread. That thread's read then ends, and it closes the descriptor itself.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void FakeDiscordPeer::stop() {
  // A test may stop the peer before the destructor does; the later call returns here.
  if (stopping_.exchange(true)) return;
  // The acceptor is joined first so that no connection or thread is added during the steps below.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::filesystem::remove(path_);
  drop_connections();
  std::vector<std::thread> servers;
  {
    // The threads are moved out under the lock but joined without it, because serve() needs mutex_
    // to finish and would otherwise wait forever.
    std::lock_guard lock(mutex_);
    servers.swap(servers_);
  }
  for (auto& t : servers) t.join();
}

// Returns a copy, since serving threads may still be adding frames.
std::vector<FakeDiscordPeer::Frame> FakeDiscordPeer::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

// Clears are included as null entries, in the order they were recorded.
std::vector<Json> FakeDiscordPeer::activities() const {
  std::vector<Json> out;
  for (const auto& f : frames())
    if (f.opcode == 1 && f.body.value("cmd", "") == "SET_ACTIVITY") out.push_back(f.body["args"]["activity"]);
  return out;
}

std::vector<std::string> FakeDiscordPeer::handshake_ids() const {
  std::vector<std::string> out;
  for (const auto& f : frames())
    if (f.opcode == 0) out.push_back(f.body.value("client_id", ""));
  return out;
}

}  // namespace kivo::testing
