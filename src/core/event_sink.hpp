#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "core/event_names.hpp"
#include "core/json.hpp"

namespace kivo {

// Where events go: the window's page, kivoctl's standard error, a test's recorder.
// Thread contract: emit may be called from any thread, must not block on the receiver, and its failure
// never fails the operation that emits (callers decide whether to write a line to standard error).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status emit(std::string_view event, const Json& payload) = 0;
};

// Drops every event; used where nobody listens.
class NullEventSink final : public EventSink {
 public:
  Status emit(std::string_view, const Json&) override { return {}; }
};

// Keeps every event in order; for tests and for front ends that read events after a call.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  Status emit(std::string_view event, const Json& payload) override;
  std::vector<Event> events() const;
  std::vector<Json> payloads(std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kivo
