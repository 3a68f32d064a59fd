#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_sink.hpp"

namespace kivo {

// kivoctl's event channel. emit() only queues; one writer thread prints `{"event":..,"payload":..}` lines
// on standard error (with --events) and hands each event to the listener a subcommand set (progress bars).
class CliEventSink final : public EventSink {
 public:
  explicit CliEventSink(bool print_json);
  ~CliEventSink() override;  // drains the queue

  Status emit(std::string_view event, const Json& payload) override;
  // Called on the writer thread, in emission order.
  void set_listener(std::function<void(const std::string&, const Json&)> listener);
  // Waits until every event emitted so far has been handled.
  void flush();

 private:
  void run();

  bool print_json_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, Json>> queue_;
  std::function<void(const std::string&, const Json&)> listener_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace kivo
