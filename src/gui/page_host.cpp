#include "gui/page_host.hpp"

#include <malloc.h>

#include "common/json.hpp"
#include "gui/page_policy.hpp"
#include "gui/page_scheme.hpp"
#include "platform/process_mark.hpp"
#include "platform/working_set.hpp"

namespace kivo {
namespace {

// A page that does not answer within this time is released without a snapshot: the next one starts
// afresh (the core still knows the session, the jobs and the games).
constexpr guint kSnapshotWaitMs = 2000;

// The released page's web processes end within a second or so of their context; only then are the files
// they mapped beside the launcher the launcher's alone, and their pages can be reclaimed. Their end is
// looked for this often, and for this many times at most.
constexpr guint kWebProcessesLookMs = 100;
constexpr unsigned kWebProcessesLooks = 100;

constexpr const char* kSnapshotScript = "window.__kivoPage ? window.__kivoPage.snapshot() : null";

struct SnapshotRequest {
  PageHost* host;
  unsigned round;
};

void enable_automation(WebKitWebContext* context, MainWindow& window) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "kivo-client");
                     webkit_application_info_set_version(info, 0, 1, 7);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                        return static_cast<MainWindow*>(data)->view();
                                      }),
                                      data);
                   }),
                   &window);
}

// Defines `window.__kivoResume` (the snapshot's text) in the new page before its scripts run.
void add_resume_script(WebKitUserContentManager* content, const std::string& snapshot, const std::string& origin) {
  std::string source = "window.__kivoResume = " + json_text(Json(snapshot)) + ";";
  std::string pattern = user_content_pattern(origin);
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Adds `css` to the new page's styles, at the user's level (below the page's own rules).
void add_style_sheet(WebKitUserContentManager* content, const std::string& css, const std::string& origin) {
  std::string pattern = user_content_pattern(origin);
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

PageHost::PageHost(MainWindow& window, GuiEventSink& events, PageSetup setup)
    : window_(window), events_(events), setup_(std::move(setup)) {
  window_.set_visibility_hooks([this] { before_shown(); }, [this] { hidden(); });
}

void PageHost::build() {
  ++builds_;
  context_ = webkit_web_context_new();
  if (setup_.automation) enable_automation(context_, window_);
  register_page_scheme(context_, setup_.page, setup_.manifest_json);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!setup_.style_sheet.empty()) add_style_sheet(content, setup_.style_sheet, origin_of(setup_.uri));
  if (snapshot_) add_resume_script(content, *snapshot_, origin_of(setup_.uri));
  snapshot_.reset();
  bridge_ = setup_.make_bridge(content);
  window_.load_page(context_, content, setup_.uri);
  g_object_unref(content);  // the view holds it
  if (!awaiting_page_) events_.attach(window_.view());
}

void PageHost::page_ready() {
  window_.page_painted();
  if (!awaiting_page_) return;
  awaiting_page_ = false;
  events_.attach(window_.view());
}

void PageHost::hidden() {
  if (!released() && !release_timer_ && !awaiting_snapshot_)
    release_timer_ = g_timeout_add(static_cast<guint>(setup_.release_after.count()), on_release_due, this);
}

void PageHost::before_shown() {
  cancel_timers();
  if (awaiting_snapshot_) {
    // Shown again while the page was still answering: it stays, and gets what was held meanwhile.
    awaiting_snapshot_ = false;
    ++release_round_;
    events_.attach(window_.view());
  }
  if (released()) build();
}

void PageHost::cancel_timers() {
  if (release_timer_) g_source_remove(release_timer_);
  if (snapshot_timer_) g_source_remove(snapshot_timer_);
  if (file_pages_timer_) g_source_remove(file_pages_timer_);
  release_timer_ = snapshot_timer_ = file_pages_timer_ = 0;
}

gboolean PageHost::on_release_due(gpointer data) {
  auto* self = static_cast<PageHost*>(data);
  self->release_timer_ = 0;
  self->release();
  return G_SOURCE_REMOVE;
}

void PageHost::release() {
  if (released() || !window_.view()) return;
  // From here on events wait for the next page; what the page has already received is in its snapshot.
  events_.hold();
  awaiting_page_ = true;
  awaiting_snapshot_ = true;
  snapshot_timer_ = g_timeout_add(kSnapshotWaitMs, on_snapshot_late, this);
  webkit_web_view_evaluate_javascript(window_.view(), kSnapshotScript, -1, nullptr, nullptr, nullptr, on_snapshot,
                                      new SnapshotRequest{this, ++release_round_});
}

gboolean PageHost::on_snapshot_late(gpointer data) {
  auto* self = static_cast<PageHost*>(data);
  self->snapshot_timer_ = 0;
  ++self->release_round_;  // its answer, should it still come, is too late
  self->finish_release(std::nullopt);
  return G_SOURCE_REMOVE;
}

void PageHost::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::optional<std::string> snapshot;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    snapshot = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  g_clear_error(&error);
  PageHost* self = request->host;
  if (request->round != self->release_round_ || !self->awaiting_snapshot_) return;
  self->finish_release(std::move(snapshot));
}

void PageHost::finish_release(std::optional<std::string> snapshot) {
  awaiting_snapshot_ = false;
  if (snapshot_timer_) g_source_remove(snapshot_timer_);
  snapshot_timer_ = 0;
  snapshot_ = std::move(snapshot);
  web_processes_ = child_processes("WebKit");
  window_.drop_page();
  bridge_.reset();
  g_object_unref(context_);  // with its last view gone, its web and network processes end
  context_ = nullptr;
  // Give the freed heap back to the system: the point of the release is a small launcher in the tray.
  malloc_trim(0);
  file_pages_looks_ = 0;
  file_pages_timer_ = g_timeout_add(kWebProcessesLookMs, on_file_pages_due, this);
}

gboolean PageHost::on_file_pages_due(gpointer data) {
  auto* self = static_cast<PageHost*>(data);
  std::erase_if(self->web_processes_, [](const ProcessMark& process) { return !process_alive(process); });
  if (!self->web_processes_.empty() && ++self->file_pages_looks_ < kWebProcessesLooks) return G_SOURCE_CONTINUE;
  self->file_pages_timer_ = 0;
  // The web view's code and data, resident since the page ran, are the bulk of what the tray holds.
  release_file_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace kivo
