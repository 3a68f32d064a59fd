/*
 * Moves event output off the threads that emit: they queue under mutex_, and the writer thread
 * takes one event at a time and handles it unlocked. One condition variable serves both
 * directions, waking the writer for new work and flush() when the work is done.
 */
#include "cli/cli_event_sink.hpp"

#include <cstdio>

#include "cli/terminal_text.hpp"

namespace kivo {

// writer_ is the last member declared, so the mutex, queue and flags exist before run() starts.
CliEventSink::CliEventSink(bool print_json) : print_json_(print_json), writer_([this] { run(); }) {}

CliEventSink::~CliEventSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

Status CliEventSink::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::string(event), payload);
  }
  changed_.notify_all();
  return {};
}

void CliEventSink::set_listener(std::function<void(const std::string&, const Json&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void CliEventSink::flush() {
  std::unique_lock lock(mutex_);
  // The event being handled has already left the queue, so busy_ must be checked too. A listener
  // must not call this: it would wait for itself.
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void CliEventSink::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping ends the loop only once the queue is empty.
    if (queue_.empty()) return;
    auto [name, payload] = std::move(queue_.front());
    queue_.pop_front();
    // Copied under the lock, so set_listener() can replace it during the call.
    auto listener = listener_;
    busy_ = true;
    lock.unlock();
    if (print_json_) {
      Json line = Json::object();
      line["event"] = name;
      line["payload"] = payload;
      std::fprintf(stderr, "%s\n", terminal_json(line).c_str());
    }
    if (listener) listener(name, payload);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kivo
