/*
 * Lets one process per folder win an flock and passes every later start on to it over a Unix
 * socket. claim takes the lock first; only the winner may replace the socket file, bind and
 * listen, while a loser goes to hand_over, sends one request byte and waits for one acknowledging
 * byte. Connections made before the winner calls the listen method wait in the kernel's queue, so
 * that call should follow claim promptly: a later start gives up reading after three seconds.
 */
#include "gui/single_instance.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/private_folder.hpp"

namespace kivo {
namespace {

constexpr char kRequest = 'S', kAck = 'K';

std::optional<sockaddr_un> address_of(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  // sun_path holds 108 bytes on Linux, so 107 characters fit and 108 are refused. The zeroed
  // struct supplies the terminator.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::copy(text.begin(), text.end(), address.sun_path);
  return address;
}

void set_timeout(int fd, std::chrono::milliseconds limit) {
  // Splits the limit into whole seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 =
  // 500000 us.
  timeval tv{.tv_sec = static_cast<time_t>(limit.count() / 1000), .tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The user at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

// Asks the running launcher to come forward; nothing once it acknowledged, else why not. The running one
// may still be starting (it holds the lock before it listens), so a refused connection is retried for a
// few seconds. A listener of another user is told nothing.
std::optional<std::string> hand_over(const sockaddr_un& address) {
  // Fifty tries with 100 ms between them give a starting launcher about five seconds to begin
  // listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    set_timeout(fd, std::chrono::milliseconds(3000));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // A failed lookup gives an empty optional, which equals no user id, so an unknown peer is
      // treated like another user.
      if (peer_uid(fd) != getuid()) {
        close(fd);
        return fmt::format("the single-instance socket {} is held by another user", address.sun_path);
      }
      char ack = 0;
      bool done = write(fd, &kRequest, 1) == 1 && read(fd, &ack, 1) == 1 && ack == kAck;
      close(fd);
      if (done) return std::nullopt;
      // Only a failed connect is retried; a launcher that was reached but gave no valid answer is
      // not asked again.
      break;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string("another Kivo Client holds the single-instance lock but does not answer");
}

}  // namespace

std::unique_ptr<SocketSingleInstance> SocketSingleInstance::claim(Role& role, std::string* error) {
  auto folder = private_folder(Folders());
  if (!folder) {
    *error = fmt::format("no folder for the single-instance lock: {}", folder.error().message());
    return nullptr;
  }
  return claim(*folder, role, error);
}

// A null result has two meanings: with Role::Handed the running launcher took the request,
// otherwise `error` says what failed and `role` is left as the caller set it. `error` must not be
// null here.
std::unique_ptr<SocketSingleInstance> SocketSingleInstance::claim(const std::filesystem::path& folder, Role& role,
                                                                  std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto lock_path = folder / "com.kivo.client.lock";
  auto address = address_of(folder / "com.kivo.client.sock");
  if (!address) {
    *error = "the single-instance socket path is too long";
    return nullptr;
  }
  // O_CLOEXEC keeps the lock out of programs started later, which would otherwise hold it after
  // this process ends. The file is never deleted, since a new file under the same name could be
  // locked a second time.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    *error = fmt::format("cannot open {}: {}", lock_path.string(), strerror(errno));
    return nullptr;
  }
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    if (auto refused = hand_over(*address))
      *error = *refused;
    else
      role = Role::Handed;
    return nullptr;
  }
  unlink(address->sun_path);  // left by a launcher that ended without cleaning up; we hold the lock
  // Non-blocking, so that accept4 in on_ready returns at once if the waiting client has already
  // gone.
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    *error = fmt::format("cannot listen on {}: {}", address->sun_path, strerror(errno));
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return nullptr;
  }
  role = Role::Primary;
  return std::unique_ptr<SocketSingleInstance>(new SocketSingleInstance(lock_fd, listen_fd));
}

SocketSingleInstance::~SocketSingleInstance() {
  // The watch goes before its descriptor is closed, and the lock goes last. The socket file stays
  // behind for the next claim to unlink.
  if (source_) g_source_remove(source_);
  close(listen_fd_);
  close(lock_fd_);
}

void SocketSingleInstance::listen(std::function<void()> on_request) {
  on_request_ = std::move(on_request);
  // The watch holds a bare pointer to this object until the destructor removes it. source_
  // remembers a single watch, so call this once.
  source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_ready, this);
}

gboolean SocketSingleInstance::on_ready(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SocketSingleInstance*>(data);
  int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  bool same_user = peer_uid(peer) == getuid();
  char request = 0;
  // The accepted socket blocks and this runs on the main loop, so a silent client may hold up the
  // interface for a second at most while its byte is awaited.
  set_timeout(peer, std::chrono::milliseconds(1000));
  bool heard = same_user && read(peer, &request, 1) == 1 && request == kRequest;
  if (heard) (void)!write(peer, &kAck, 1);
  close(peer);
  // Runs after the peer is answered and closed, so the later start need not wait for the callback.
  if (heard && self->on_request_) self->on_request_();
  return G_SOURCE_CONTINUE;
}

}  // namespace kivo
