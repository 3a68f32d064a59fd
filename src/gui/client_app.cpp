#include "gui/client_app.hpp"

#include <cstdio>
#include <ctime>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "startup/core_startup.hpp"
#include "auth/auth_state.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "discord_rpc/discord_rpc_manager.hpp"
#include "gui/bridge.hpp"
#include "gui/desktop_font.hpp"
#include "gui/desktop_notices.hpp"
#include "gui/gtk_window_control.hpp"
#include "gui/gui_event_sink.hpp"
#include "gui/main_window.hpp"
#include "gui/page_policy.hpp"
#include "gui/page_art.hpp"
#include "gui/page_host.hpp"
#include "gui/single_instance.hpp"
#include "gui/tray.hpp"
#include "gui/update_hooks.hpp"
#include "patcher/manifest/catalogue.hpp"
#include "patcher/patcher_state.hpp"
#include "process/process_supervisor.hpp"

namespace kivo {
namespace {

// Everything the running launcher holds; lives until the process ends.
struct Client {
  ClientOptions options;
  GtkApplication* gtk = nullptr;
  GDBusConnection* bus = nullptr;  // the session bus, when there is one
  std::unique_ptr<SocketSingleInstance> socket_instance;
  std::shared_ptr<GuiEventSink> events = std::make_shared<GuiEventSink>();
  std::shared_ptr<DesktopNotices> notices;  // in front of `events`
  std::shared_ptr<GtkWindowControl> window_control;
  std::unique_ptr<AppContext> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<PageHost> page;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<UpdateHooks> updates;
  int exit_code = 0;
  bool started = false;
  unsigned first_frame_reported = 0;  // the page build whose first frame was printed last
  std::string icon_name;  // the installed application icon, when the icon theme has it
};

constexpr const char* kIconName = "com.kivo.client";

void fail_and_quit(Client& client, const std::string& cause) {
  std::fprintf(stderr, "error while running Kivo Client: %s\n", cause.c_str());
  client.exit_code = 1;
  g_application_quit(G_APPLICATION(client.gtk));
}

void quit(Client& client, int code) {
  if (client.app) client.app->rpc->shutdown();
  if (client.app) client.app->supervisor->note_quit();
  client.exit_code = code;
  if (client.bus) g_dbus_connection_flush_sync(client.bus, nullptr, nullptr);
  g_application_quit(G_APPLICATION(client.gtk));
}

bool busy(const AppContext& app) { return !app.patcher->jobs().empty() || !app.supervisor->running_games().empty(); }

// The title bar's tray button, the tray's "hide" and a close while busy: hidden while a tray shows the
// launcher's icon to bring it back, minimized otherwise (GNOME has no tray of its own), so the window is
// never out of the player's reach.
void put_away(Client& client) {
  if (!client.window) return;
  bool in_tray = client.tray && client.tray->shown();
  if (in_tray)
    client.window->hide();
  else
    client.window->minimize();
  client.notices->window_put_away(in_tray);
}

BridgeHooks bridge_hooks(Client& client) {
  BridgeHooks hooks;
  hooks.update_check = [&client](std::function<void(std::string)> answer) { client.updates->check(std::move(answer)); };
  hooks.update_install = [&client](std::function<void(std::string)> answer) { client.updates->install(std::move(answer)); };
  // Every page reports its first frame: the held events go in then, and (when asked) the time is printed,
  // once for the start and once for each page built again after a release.
  hooks.first_frame = [&client] {
    client.page->page_ready();
    if (!client.options.report_first_frame || client.first_frame_reported == client.page->builds()) return;
    client.first_frame_reported = client.page->builds();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("kivo-first-frame %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  };
  return hooks;
}

void create_window(Client& client) {
  std::string uri(kPageEntry), origin(kPageOrigin);
  if (client.options.dev_url) {
    uri = *client.options.dev_url;
    origin = origin_of(uri);
  }
  client.window = std::make_unique<MainWindow>(client.gtk, MainWindowOptions{origin, client.options.automation});
  PageSetup page;
  page.page = client.options.page;
  page.manifest_json = json_text(manifest_to_json(compiled_in_catalogue(client.app->deploy)), 2);
  page.uri = uri;
  page.automation = client.options.automation;
  if (auto family = desktop_font_family()) page.style_sheet = desktop_font_style_sheet(*family);
  page.release_after = client.options.page_release_after;
  page.make_bridge = [&client, origin](WebKitUserContentManager* content) {
    return std::make_unique<Bridge>(content, *client.window, *client.dispatcher, *client.app->opener,
                                    bridge_hooks(client), origin);
  };
  if (GdkPixbuf* logo = logo_for_placeholder(client.options.page)) {
    client.window->set_placeholder_logo(logo, 80);
    g_object_unref(logo);
  }
  client.page = std::make_unique<PageHost>(*client.window, *client.events, std::move(page));
  client.page->build();
  client.notices->attach(
      client.bus, client.window->window(), [&client] { return client.window && client.window->on_screen(); },
      [&client] { client.window_control->restore_main(); });
  client.window_control->attach(client.window.get());

  client.window->set_external_link_handler([&client](const std::string& url) { (void)client.app->opener->open_url(url); });
  client.window->set_close_policy([&client] {
    if (busy(*client.app)) {
      put_away(client);
      return false;
    }
    client.app->rpc->shutdown();
    return true;
  });
  g_signal_connect(client.window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* client = static_cast<Client*>(data);
                     client->window_control->attach(nullptr);
                     client->notices->attach_tray(nullptr);
                     client->events->attach(nullptr);
                     client->app->rpc->shutdown();
                   }),
                   &client);
}

void create_tray(Client& client) {
  if (!client.bus) return;
  Tray::Handlers handlers;
  handlers.icon_name = client.icon_name;
  handlers.pixmaps = logo_tray_pixmaps(client.options.page);
  handlers.activate = [&client] { client.window_control->restore_main(); };
  handlers.menu_item = [&client](const std::string& id) {
    if (id == "show") client.window_control->restore_main();
    if (id == "hide") put_away(client);
    if (id == "quit") quit(client, 0);
  };
  client.tray = Tray::create(client.bus, std::move(handlers), nullptr);  // no tray is allowed
  client.notices->attach_tray(client.tray.get());
}

// The setup step: settings and HTTP clients (start_core), the window still hidden, the tray, the idle
// presence, then show and focus.
void start(Client& client) {
  CoreOptions core;
  client.notices = std::make_shared<DesktopNotices>(client.events, [&client] { return client.app.get(); });
  core.events = client.notices;
  core.window = client.window_control;
  core.publish_idle_presence = false;  // published below, after the tray, as the start-up order has it
  core.inhibit_sleep_during_jobs = true;
  auto app = start_core(std::move(core));
  if (!app) return fail_and_quit(client, app.error().message());
  client.app = std::move(*app);
  client.dispatcher = std::make_unique<Dispatcher>(*client.app);
  client.updates = std::make_unique<UpdateHooks>(*client.app, client.options.argv);
  register_all_commands(*client.dispatcher);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kIconName)) {
    client.icon_name = kIconName;
    gtk_window_set_default_icon_name(kIconName);
  }
  create_window(client);
  create_tray(client);
  client.app->rpc->publish_in_background(IdleActivity{});
  if (client.socket_instance) client.socket_instance->listen([&client] { client.window_control->restore_main(); });
  client.window->show_and_focus();
}

void on_activate(GApplication*, gpointer data) {
  auto* client = static_cast<Client*>(data);
  if (client->started) return client->window_control->restore_main();  // a second start handed over
  client->started = true;
  start(*client);
}

// A session bus that is really there. Without one, GIO would try to start a bus of its own through X11
// for every process of the launcher; the address is disabled instead so nothing looks for one.
GDBusConnection* session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string runtime_bus = runtime ? std::string(runtime) + "/bus" : "";
  bool configured = (address && *address) || (!runtime_bus.empty() && g_file_test(runtime_bus.c_str(), G_FILE_TEST_EXISTS));
  GDBusConnection* bus = configured ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
  if (!bus) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
  }
  return bus;
}

}  // namespace

int run_client(const ClientOptions& options) {
  auto* client = new Client();  // lives until the process ends: handlers on other threads may still run
  client->options = options;
  client->bus = session_bus();
  client->window_control =
      std::make_shared<GtkWindowControl>([client](int code) { quit(*client, code); }, [client] { put_away(*client); });
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  if (!client->bus) {
    SocketSingleInstance::Role role = SocketSingleInstance::Role::Primary;
    std::string error;
    client->socket_instance = SocketSingleInstance::claim(role, &error);
    if (role == SocketSingleInstance::Role::Handed) return 0;
    if (!client->socket_instance) {
      std::fprintf(stderr, "error while running Kivo Client: %s\n", error.c_str());
      return 1;
    }
    flags = G_APPLICATION_NON_UNIQUE;
  }
  client->gtk = gtk_application_new("com.kivo.client", flags);
  g_signal_connect(client->gtk, "activate", G_CALLBACK(on_activate), client);
  int status = g_application_run(G_APPLICATION(client->gtk), 0, nullptr);
  return client->exit_code ? client->exit_code : status;
}

}  // namespace kivo
