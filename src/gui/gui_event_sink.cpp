#include "gui/gui_event_sink.hpp"

#include "common/json.hpp"

namespace kivo {

Status GuiEventSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::string(event), payload});
  schedule_locked();
  return {};
}

void GuiEventSink::schedule_locked() {
  if (wake_pending_) return;
  wake_pending_ = true;
  g_idle_add(flush, this);
}

namespace {
// Held events beyond this many (after shrinking) are the oldest of a long absence and are dropped; the
// next page checks its job records against the core's game list anyway.
constexpr size_t kHeldEvents = 512;
}  // namespace

void GuiEventSink::attach(WebKitWebView* view) {
  view_ = view;
  holding_ = false;
  std::lock_guard lock(mutex_);
  if (view_ && !queue_.empty()) schedule_locked();
}

void GuiEventSink::hold() {
  view_ = nullptr;
  holding_ = true;
}

gboolean GuiEventSink::flush(gpointer data) {
  auto* self = static_cast<GuiEventSink*>(data);
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(self->mutex_);
    self->wake_pending_ = false;
    if (self->batch_in_page_) return G_SOURCE_REMOVE;  // delivered() flushes what gathered
    if (!self->view_ && self->holding_) {
      self->queue_ = coalesce_progress(std::move(self->queue_));
      if (self->queue_.size() > kHeldEvents)
        self->queue_.erase(self->queue_.begin(), self->queue_.end() - static_cast<std::ptrdiff_t>(kHeldEvents));
      return G_SOURCE_REMOVE;
    }
    batch.swap(self->queue_);
  }
  if (batch.empty() || !self->view_) return G_SOURCE_REMOVE;
  Json pairs = Json::array();
  for (auto& event : coalesce_progress(std::move(batch))) pairs.push_back(Json::array({event.name, std::move(event.payload)}));
  std::string script = "window.__kivoBridge && window.__kivoBridge.deliver(" +
                       json_text(pairs) + ");";
  self->batch_in_page_ = true;
  webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, delivered, self);
  return G_SOURCE_REMOVE;
}

void GuiEventSink::delivered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<GuiEventSink*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);  // a page that is reloading misses the batch, as any page not listening does
  self->batch_in_page_ = false;
  std::lock_guard lock(self->mutex_);
  if (!self->queue_.empty()) self->schedule_locked();
}

}  // namespace kivo
