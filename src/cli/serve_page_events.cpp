/*
 * Queues core events separately for each browser connection and hands them over in batches.
 * publish() appends to the queues and wakes the waiting threads, next() drains one queue, and
 * stop() ends them all for good. The set of streams and each queue have their own mutex, and the
 * code never holds both at once.
 */
#include "cli/serve_page_events.hpp"

#include <chrono>
#include <vector>

#include "common/json.hpp"

namespace kivo {

std::optional<std::string> EventStreams::Stream::next(int wait_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return stopped_ || !pending_.empty(); });
  if (stopped_ || pending_.empty()) return std::nullopt;
  // Everything queued goes out as one batch, in emission order.
  Json batch = Json::array();
  while (!pending_.empty()) {
    batch.push_back(std::move(pending_.front()));
    pending_.pop_front();
  }
  return json_text(batch);
}

bool EventStreams::Stream::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  // A stream opened after stop() starts out stopped, so its handler ends at once instead of
  // waiting.
  stream->stopped_ = stopped_;
  streams_.insert(stream);
  return stream;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
}

void EventStreams::publish(const std::string& name, const Json& payload) {
  std::vector<std::shared_ptr<Stream>> targets;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers keep a stream alive if it is closed while events are being delivered.
    targets.assign(streams_.begin(), streams_.end());
  }
  for (const auto& stream : targets) {
    std::lock_guard lock(stream->mutex_);
    stream->pending_.push_back(Json::array({name, payload}));
    stream->changed_.notify_all();
  }
}

void EventStreams::stop() {
  std::vector<std::shared_ptr<Stream>> targets;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    targets.assign(streams_.begin(), streams_.end());
  }
  for (const auto& stream : targets) {
    std::lock_guard lock(stream->mutex_);
    stream->stopped_ = true;
    stream->changed_.notify_all();
  }
}

}  // namespace kivo
