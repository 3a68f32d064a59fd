#pragma once
#include <mutex>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/event_sink.hpp"
#include "gui/event_coalescing.hpp"

namespace kivo {

// Carries core events to the page as `window.__kivoBridge.deliver(batch)`.
// Thread contract: emit from any thread (queues under a short lock and wakes the main loop once per
// batch); attach on the main thread. One batch is in the page at a time: while the page works through
// it, new events gather and their progress runs shrink, so a burst cannot flood the window.
class GuiEventSink final : public EventSink {
 public:
  Status emit(std::string_view event, const Json& payload) override;
  // Events go to this page from now on, those held for it first. nullptr: events are dropped (nobody
  // listens; also what happens before the first attach).
  void attach(WebKitWebView* view);
  // Until the next attach, events are kept for the page that comes next instead of dropped: the page is
  // being released or rebuilt. Runs of progress shrink as they gather; past a bound the oldest go.
  void hold();

 private:
  static gboolean flush(gpointer self);
  static void delivered(GObject* view, GAsyncResult* result, gpointer self);
  void schedule_locked();

  std::mutex mutex_;
  std::vector<QueuedEvent> queue_;
  bool wake_pending_ = false;
  bool batch_in_page_ = false;  // main thread only
  bool holding_ = false;         // main thread only
  WebKitWebView* view_ = nullptr;  // main thread only
};

}  // namespace kivo
