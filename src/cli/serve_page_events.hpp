#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/json.hpp"

namespace kivo {

// Fans the core's events out to every open event stream of `kivoctl serve-page`. Each stream has its own
// queue, so a slow browser tab never holds up the core or another tab.
// Thread contract: publish() from the event writer thread; next() from the stream's own server thread;
// stop() from any thread, after which every next() returns nothing.
class EventStreams {
 public:
  class Stream {
   public:
    // The next batch as SSE `data` text (a JSON array of [name, payload] pairs), or nothing when the wait
    // ran out (the caller sends a keep-alive) or the streams stopped.
    std::optional<std::string> next(int wait_ms);
    bool stopped() const;

   private:
    friend class EventStreams;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Json> pending_;  // [name, payload] pairs
    bool stopped_ = false;
  };

  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  void publish(const std::string& name, const Json& payload);
  void stop();

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<Stream>> streams_;
  bool stopped_ = false;
};

}  // namespace kivo
