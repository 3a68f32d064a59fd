#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kivo::discord_ipc {

// Opcodes of Discord's local IPC protocol.
enum Opcode : uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

struct Frame {
  uint32_t opcode = 0;
  std::string payload;
};

using Clock = std::chrono::steady_clock;

// 32-bit little-endian opcode, 32-bit little-endian payload length, then the payload.
std::string encode_frame(uint32_t opcode, std::string_view payload);

// Writes one frame completely (no SIGPIPE when the peer has gone).
std::expected<void, std::string> write_frame(int fd, uint32_t opcode, std::string_view payload);

// Reads one frame before `deadline`; a declared length above `max_payload` is refused before anything
// is allocated for it.
std::expected<Frame, std::string> read_frame(int fd, Clock::time_point deadline, size_t max_payload);

}  // namespace kivo::discord_ipc
