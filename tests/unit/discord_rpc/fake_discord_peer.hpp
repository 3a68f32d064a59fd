#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace kivo::testing {

// A stand-in for the local Discord client on one Unix socket: answers the handshake with a READY
// dispatch, answers SET_ACTIVITY as told, and records every frame it receives. It stages what a real
// client cannot be made to do on cue: refuse an activity, go silent, send a huge reply, hang up, quit.
class FakeDiscordPeer {
 public:
  enum class Reply { Accept, Error, Silent, HangUp, Oversized };

  struct Frame {
    int connection = 0;  // 1 for the first accepted connection, and so on
    uint32_t opcode = 0;
    Json body;
  };

  explicit FakeDiscordPeer(std::filesystem::path socket_path);
  ~FakeDiscordPeer();

  void reply_with(Reply reply, std::string error_message = "");
  void drop_connections();  // Discord restarted: open connections end, the socket stays
  void stop();              // Discord quit: connections end and the socket disappears

  std::vector<Frame> frames() const;
  std::vector<Json> activities() const;          // args.activity of every SET_ACTIVITY, in order
  std::vector<std::string> handshake_ids() const;  // client_id of every handshake, in order

 private:
  void accept_loop();
  void serve(int fd, int connection);
  void record(int connection, uint32_t opcode, const Json& body);

  std::filesystem::path path_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> servers_;
  std::vector<int> open_fds_;
  std::vector<Frame> frames_;
  Reply reply_ = Reply::Accept;
  std::string error_message_;
};

}  // namespace kivo::testing
