#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "gui/bridge.hpp"
#include "gui/gui_event_sink.hpp"
#include "gui/main_window.hpp"
#include "platform/process_mark.hpp"

namespace kivo {

struct PageSetup {
  GResource* page = nullptr;  // the embedded page
  std::string manifest_json;  // served as /manifest.json
  std::string uri;            // what the view loads: the page's entry, or the development server
  bool automation = false;    // development builds: WebKitWebDriver may drive the view
  std::string style_sheet;    // added to every page before its own styles; empty: none
  // How long the window stays hidden in the tray before the page is released.
  std::chrono::milliseconds release_after = std::chrono::minutes(1);
  // The bridge for a new page, bound to that page's content manager.
  std::function<std::unique_ptr<Bridge>(WebKitUserContentManager*)> make_bridge;
};

// The page in the main window: its web context, content manager, web view and bridge. A page hidden in
// the tray costs a web process and a network process for nothing, so after `release_after` hidden the
// page is released (its web processes end with its context) and built anew when the window is about to
// be shown. Before it goes, the page hands over a snapshot of its state (`window.__kivoPage.snapshot()`),
// which the next page finds as `window.__kivoResume`; core events meanwhile are held and delivered once
// the next page has painted (it listens by then). Once the released page's web processes have ended, the
// pages of the web engine's libraries, resident since the page ran, are handed back to the system as well.
// ui/BRIDGE.md describes the page's side.
// Thread contract: main thread only.
class PageHost {
 public:
  PageHost(MainWindow& window, GuiEventSink& events, PageSetup setup);
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  void build();       // the first page; later pages are built by the window's showing
  void page_ready();  // the page painted its first frame
  bool released() const { return context_ == nullptr; }
  unsigned builds() const { return builds_; }  // pages built so far, the first one included

 private:
  static gboolean on_release_due(gpointer self);
  static gboolean on_snapshot_late(gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_file_pages_due(gpointer self);
  void before_shown();
  void hidden();
  void release();
  void finish_release(std::optional<std::string> snapshot);
  void cancel_timers();

  MainWindow& window_;
  GuiEventSink& events_;
  PageSetup setup_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::optional<std::string> snapshot_;  // for the next page
  guint release_timer_ = 0, snapshot_timer_ = 0, file_pages_timer_ = 0;
  std::vector<ProcessMark> web_processes_;  // of the released page, until they have ended
  unsigned file_pages_looks_ = 0;
  unsigned release_round_ = 0;  // a snapshot answer from an abandoned release is ignored
  bool awaiting_snapshot_ = false;
  bool awaiting_page_ = false;  // events are held until the new page has painted
  unsigned builds_ = 0;
};

}  // namespace kivo
