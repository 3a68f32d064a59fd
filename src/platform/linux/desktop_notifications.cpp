#include "platform/linux/desktop_notifications.hpp"

namespace kivo {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

struct DesktopNotifications::Shared {
  GDBusConnection* bus = nullptr;
  std::string app_name;
  std::string desktop_entry;
  std::map<uint32_t, std::function<void()>> shown;  // by the service's id, until closed
  guint action_signal = 0;
  guint closed_signal = 0;
  bool gone = false;  // the owner was destroyed: late replies are dropped
};

namespace {

// What a pending Notify call carries: the notice's action, and the shared state it joins once answered.
struct PendingNotice {
  std::shared_ptr<DesktopNotifications::Shared> shared;
  std::function<void()> activated;
};

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, std::string app_name, std::string desktop_entry)
    : shared_(std::make_shared<Shared>()) {
  shared_->bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  shared_->app_name = std::move(app_name);
  shared_->desktop_entry = std::move(desktop_entry);
  if (!bus) return;
  // The handlers hold a plain pointer: they are unsubscribed in the destructor, before it could dangle.
  shared_->action_signal = g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &id, &action);
        auto it = shared->shown.find(id);
        if (it == shared->shown.end() || g_strcmp0(action, "default") != 0) return;
        auto activated = it->second;  // the handler may show another notice
        activated();
      },
      shared_.get(), nullptr);
  shared_->closed_signal = g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        static_cast<Shared*>(data)->shown.erase(id);
      },
      shared_.get(), nullptr);
}

DesktopNotifications::~DesktopNotifications() {
  shared_->gone = true;
  if (!shared_->bus) return;
  g_dbus_connection_signal_unsubscribe(shared_->bus, shared_->action_signal);
  g_dbus_connection_signal_unsubscribe(shared_->bus, shared_->closed_signal);
  g_object_unref(shared_->bus);
  shared_->bus = nullptr;
}

void DesktopNotifications::show(const std::string& summary, std::function<void()> activated) {
  if (!shared_->bus) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(shared_->desktop_entry.c_str()));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the service's own).
  GVariant* params = g_variant_new("(susssasa{sv}i)", shared_->app_name.c_str(), 0u, shared_->desktop_entry.c_str(),
                                   summary.c_str(), "", &actions, &hints, -1);
  g_dbus_connection_call(
      shared_->bus, kService, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,  // a service the bus starts on demand is started
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // no notification service: nothing to show, nothing to say
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (!pending->shared->gone) pending->shared->shown[id] = std::move(pending->activated);
      },
      new PendingNotice{shared_, std::move(activated)});
}

}  // namespace kivo
