// The floor for bench/window.sh: the smallest WebKitGTK window this platform allows, showing an empty
// page that reports its first painted frame the way the launcher's page does (when the frame after it
// begins: two animation frames). It prints
// "kivo-first-frame <wall-clock ns>" once, then stays open until it is killed.
#include <cstdio>
#include <ctime>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style='background:#0B0D12'><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.frame.postMessage(1)));"
    "</script></body></html>";

void on_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("kivo-first-frame %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::frame", G_CALLBACK(on_frame), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "frame");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  // The launcher's rendering choice, so that both draw the same way.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
