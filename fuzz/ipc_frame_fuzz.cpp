// What the local Discord client sends down its socket, read frame by frame as the presence client reads
// it. The frames read are exactly the input's leading whole frames (written back, they are the same
// bytes), and reading stops only where the next frame is cut short or declares too long a payload.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "discord_rpc/ipc_frame.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

constexpr size_t kMaxPayload = 64 * 1024;  // the presence client's own bound

uint32_t u32_at(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "the harness makes a socket pair");
  // The whole input is queued before the first read: the socket buffer holds far more than -max_len.
  require(::send(fds[1], input.data(), input.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(input.size()),
          "the harness queues the whole input");
  ::shutdown(fds[1], SHUT_WR);

  const auto deadline = discord_ipc::Clock::now() + std::chrono::seconds(5);
  std::string replayed;
  for (;;) {
    auto frame = discord_ipc::read_frame(fds[0], deadline, kMaxPayload);
    if (!frame) break;
    replayed += discord_ipc::encode_frame(frame->opcode, frame->payload);
    require(replayed.size() <= input.size(), "no frame holds more than was sent");
  }
  ::close(fds[0]);
  ::close(fds[1]);

  require(input.substr(0, replayed.size()) == replayed, "frames read write back as the bytes they came from");
  const auto rest = input.substr(replayed.size());
  const bool cut_short = rest.size() < 8 || rest.size() - 8 < u32_at(rest, 4);
  require(cut_short || u32_at(rest, 4) > kMaxPayload, "reading stops only at a cut or oversized frame");
  return 0;
}
