/*
 * Encodes and decodes the frames exchanged with Discord: an 8-byte header, then the payload.
 * Partial transfers and interrupted calls are continued until a whole frame has passed. Reading is
 * bounded by the deadline it is given; writing has none of its own and relies on a send timeout
 * set on the socket. After an error the stream may stand in mid-frame, so the connection should be
 * dropped.
 */
#include "discord_rpc/ipc_frame.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivo::discord_ipc {
namespace {

// Lowest byte first whatever the host's byte order: 300, or 0x12C, is written as 2C 01 00 00.
void put_u32_le(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t get_u32_le(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

std::expected<void, std::string> read_exact(int fd, char* out, size_t size, Clock::time_point deadline) {
  size_t done = 0;
  // A size of 0 succeeds at once, so an empty payload waits for no further data.
  while (done < size) {
    // Recomputed on each pass, so interruptions and small pieces do not extend the wait; less than
    // 1 ms left rounds down to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("timed out waiting for Discord's reply"));
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(fmt::format("poll failed: {}", std::strerror(errno)));
    if (ready == 0) continue;  // the deadline check above ends the wait
    ssize_t got = ::recv(fd, out + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("read failed: {}", std::strerror(errno)));
    if (got == 0) return std::unexpected(std::string("connection closed by Discord"));
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace

std::string encode_frame(uint32_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(8 + payload.size());
  put_u32_le(out, opcode);
  put_u32_le(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::expected<void, std::string> write_frame(int fd, uint32_t opcode, std::string_view payload) {
  auto bytes = encode_frame(opcode, payload);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // An expired send timeout also ends here, as EAGAIN.
    if (sent < 0) return std::unexpected(fmt::format("write failed: {}", std::strerror(errno)));
    done += static_cast<size_t>(sent);
  }
  return {};
}

std::expected<Frame, std::string> read_frame(int fd, Clock::time_point deadline, size_t max_payload) {
  unsigned char header[8];
  if (auto got = read_exact(fd, reinterpret_cast<char*>(header), sizeof header, deadline); !got)
    return std::unexpected(got.error());
  Frame frame;
  frame.opcode = get_u32_le(header);
  uint32_t length = get_u32_le(header + 4);
  if (length > max_payload)
    return std::unexpected(fmt::format("reply of {} bytes exceeds the {} byte limit", length, max_payload));
  frame.payload.resize(length);
  if (auto got = read_exact(fd, frame.payload.data(), length, deadline); !got) return std::unexpected(got.error());
  return frame;
}

}  // namespace kivo::discord_ipc
