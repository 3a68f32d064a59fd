/*
 * Finds the local Discord client's Unix socket, performs the handshake and exchanges JSON requests
 * and replies with it as frames. connect walks the candidate paths, and the first one that accepts
 * becomes a client owning the descriptor. set_activity then writes one request and waits for the
 * reply with the same nonce. Both wait in read_reply, which answers pings and turns close frames
 * and malformed replies into error text. A descriptor of -1 means closed, and requests then fail
 * at once.
 */
#include "discord_rpc/discord_ipc_client.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "discord_rpc/ipc_frame.hpp"

namespace kivo {
namespace {

using discord_ipc::Clock;

// Nonces only need to be unique among this process's requests; the random prefix keeps them apart
// from those of an earlier run that the peer may still remember.
std::string fresh_nonce() {
  // Drawn once per process, on the first call. Multiplying by 0x100000000 moves the first 32-bit
  // draw into the upper half, so the sum joins two draws without overlap; with a prefix of 0xab
  // the first nonce is 00000000000000ab-1.
  static const uint64_t prefix = std::random_device{}() * 0x100000000ULL + std::random_device{}();
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{:016x}-{}", prefix, counter.fetch_add(1) + 1);
}

std::optional<std::filesystem::path> runtime_folder(const Folders& folders) {
  for (auto name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
    if (auto value = folders.env(name)) return std::filesystem::path(*value);
  return std::nullopt;
}

// Bounds connect (a full backlog would otherwise block it) and every write by the reply time limit.
void set_send_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 microseconds. The limit has to be positive, because a zero
  // timeval means no timeout at all to the socket.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::expected<int, std::string> open_socket(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The copy below includes the terminating NUL, so a path exactly as long as the array is already
  // too long.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(fmt::format("{}: path too long", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket failed: {}", std::strerror(errno)));
  set_send_timeout(fd, limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Built before close, which may overwrite errno.
    auto why = fmt::format("{}: {}", text, std::strerror(errno));
    ::close(fd);
    return std::unexpected(why);
  }
  return fd;
}

// Treats a non-object, a missing key and a non-string value alike as absent, so callers can
// compare the result directly with the string they expect.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads frames until the reply to `nonce` (or, for the handshake, the first frame) arrives, answering
// pings on the way. Other dispatches are skipped; the deadline bounds the whole wait.
std::expected<Json, std::string> read_reply(int fd, std::chrono::milliseconds timeout, size_t max_bytes,
                                            const std::string* nonce) {
  // Fixed once, so pings and skipped dispatches use up the same time budget instead of renewing
  // it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto frame = discord_ipc::read_frame(fd, deadline, max_bytes);
    if (!frame) return std::unexpected(frame.error());
    // Handled before parsing: the payload goes back as it came and need not be JSON.
    if (frame->opcode == discord_ipc::kPing) {
      if (auto pong = discord_ipc::write_frame(fd, discord_ipc::kPong, frame->payload); !pong)
        return std::unexpected(pong.error());
      continue;
    }
    auto body = parse_json(frame->payload);
    if (body.is_discarded() || !body.is_object()) return std::unexpected(std::string("reply is not a JSON object"));
    if (frame->opcode == discord_ipc::kClose) {
      auto message = string_member(body, "message").value_or("no reason given");
      return std::unexpected(fmt::format("Discord closed the connection: {}", message));
    }
    if (frame->opcode != discord_ipc::kFrame) return std::unexpected(fmt::format("unexpected opcode {}", frame->opcode));
    // A body without a nonce compares unequal and is skipped too, as is a late answer to an
    // earlier request.
    if (nonce && string_member(body, "nonce") != *nonce) continue;
    return body;
  }
}

bool is_event(const Json& body, std::string_view name) { return string_member(body, "evt") == name; }

std::string error_message(const Json& body) {
  auto data = body.find("data");
  if (data != body.end()) {
    if (auto message = string_member(*data, "message")) return *message;
  }
  return "Discord reported an error";
}

}  // namespace

std::vector<std::filesystem::path> discord_socket_candidates(const Folders& folders) {
  // Three folders with ten sockets each give 30 paths; all ten of one folder come before the next
  // folder's.
  auto base = runtime_folder(folders).value_or("/tmp");
  std::vector<std::filesystem::path> out;
  for (const auto& folder : {base, base / "app/com.discordapp.Discord", base / "snap.discord"})
    for (int n = 0; n <= 9; ++n) out.push_back(folder / fmt::format("discord-ipc-{}", n));
  return out;
}

DiscordIpcClient::DiscordIpcClient(int fd, const DiscordIpcEndpoint& endpoint)
    : fd_(fd), reply_timeout_(endpoint.reply_timeout), max_reply_bytes_(endpoint.max_reply_bytes) {}

// Leaves -1 behind, so the moved-from object's destructor does not close the descriptor now held
// here.
DiscordIpcClient::DiscordIpcClient(DiscordIpcClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), reply_timeout_(other.reply_timeout_), max_reply_bytes_(other.max_reply_bytes_) {}

DiscordIpcClient& DiscordIpcClient::operator=(DiscordIpcClient&& other) noexcept {
  // Without this check a self-move would close the connection it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    reply_timeout_ = other.reply_timeout_;
    max_reply_bytes_ = other.max_reply_bytes_;
  }
  return *this;
}

DiscordIpcClient::~DiscordIpcClient() { close(); }

void DiscordIpcClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes repeated calls harmless: an explicit close followed by the destructor cannot close a
  // descriptor number that the process has since reused.
  fd_ = -1;
}

std::expected<DiscordIpcClient, std::string> DiscordIpcClient::connect(const DiscordIpcEndpoint& endpoint,
                                                                       const std::string& app_id) {
  std::string last_failure = "no socket to try";
  for (const auto& path : discord_socket_candidates(endpoint.folders)) {
    auto fd = open_socket(path, endpoint.reply_timeout);
    // Only a failure to open moves on to the next path; once a socket has accepted, a failed or
    // refused handshake ends the search.
    if (!fd) {
      last_failure = fd.error();
      continue;
    }
    // Owns the descriptor before the handshake starts, so each early return below closes it.
    DiscordIpcClient client(*fd, endpoint);
    Json handshake = {{"v", 1}, {"client_id", app_id}};
    if (auto sent = discord_ipc::write_frame(*fd, discord_ipc::kHandshake, json_text(handshake)); !sent)
      return std::unexpected(fmt::format("handshake failed: {}", sent.error()));
    // No nonce: the first frame that is not a ping settles the handshake.
    auto reply = read_reply(*fd, endpoint.reply_timeout, endpoint.max_reply_bytes, nullptr);
    if (!reply) return std::unexpected(fmt::format("handshake failed: {}", reply.error()));
    if (!is_event(*reply, "READY")) return std::unexpected(fmt::format("handshake refused: {}", error_message(*reply)));
    return client;
  }
  return std::unexpected(fmt::format("no Discord IPC socket accepted a connection (last: {})", last_failure));
}

std::expected<void, std::string> DiscordIpcClient::set_activity(const Json& activity) {
  if (fd_ < 0) return std::unexpected(std::string("connection is closed"));
  auto nonce = fresh_nonce();
  Json request = Json::object();
  request["cmd"] = "SET_ACTIVITY";
  request["args"] = {{"pid", static_cast<int64_t>(::getpid())}, {"activity", activity}};
  request["nonce"] = nonce;
  if (auto sent = discord_ipc::write_frame(fd_, discord_ipc::kFrame, json_text(request)); !sent)
    return std::unexpected(sent.error());
  auto reply = read_reply(fd_, reply_timeout_, max_reply_bytes_, &nonce);
  if (!reply) return std::unexpected(reply.error());
  if (is_event(*reply, "ERROR")) return std::unexpected(error_message(*reply));
  return {};
}

}  // namespace kivo
