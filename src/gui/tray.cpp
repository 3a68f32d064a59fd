/*
 * Puts the launcher's icon and menu into the desktop's tray over D-Bus, as a StatusNotifierItem
 * object and a dbusmenu object on one connection. Tray::create exports both objects before it
 * watches for the watcher, so they can already answer when the item is registered. Each time the
 * watcher appears, the item registers and asks whether a host is there to show it; the answer is
 * kept in host_registered_. Hosts then read properties and send clicks, which the static callbacks
 * pass to the handlers. These callbacks hold a bare Tray pointer, so the destructor has to detach
 * everything still pending.
 */
#include "gui/tray.hpp"

#include <array>
#include <memory>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

namespace kivo {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Also the value of the item's Menu property, which is how a host finds the menu object; both uses
// must name the same path.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTooltipTitle = "Kivo Client \u2014 Brakka";
// Counts calls, not retries: ten refusals in a row mean nine pauses of 200 ms, so registration is
// given up after about 1.8 seconds plus the time the calls take.
constexpr unsigned kRegisterAttempts = 10;
constexpr guint kRegisterRetryMs = 200;

struct MenuItem {
  int dbus_id;  // dbusmenu numbers its items; the launcher's own id travels as "x-kivo-id"
  const char* id;
  const char* label;
};
// The numbers must be unique and not 0, since 0 is dbusmenu's root, the menu itself. The text ids
// are what the menu_item handler receives, so changing one here means changing it there too.
constexpr std::array<MenuItem, 3> kMenu = {{
    {1, "show", "Open Kivo Client"},
    {2, "hide", "Minimize to System Tray"},
    {3, "quit", "Quit Kivo Client"},
}};

// GDBus checks incoming calls against this description before they reach on_item_call, and refuses
// members it does not list. A property added here also needs a branch in on_item_property.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The argument types here are what on_menu_call relies on when it unpacks parameters without
// checking them, and its replies must match the "out" types. GetLayout's "(ia{sv}av)" is the shape
// layout_of builds: id, properties, children.
constexpr const char* kMenuXml = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)XML";

// Builds the property dictionary of one menu entry as a floating variant. The root, id 0, gets
// only "children-display", which tells the host that it has a submenu; an id that is not in kMenu
// gets an empty dictionary rather than an error.
GVariant* item_properties(int dbus_id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (dbus_id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  for (const auto& item : kMenu) {
    if (item.dbus_id != dbus_id) continue;
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "x-kivo-id", g_variant_new_string(item.id));
  }
  return g_variant_builder_end(&props);
}

// Builds a node and, for the root, its children by calling itself once per kMenu entry. The
// recursion ends after one level because the entries' ids are not 0: layout_of(0) holds three
// children, layout_of(2) holds none.
GVariant* layout_of(int dbus_id) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (dbus_id == 0)
    for (const auto& item : kMenu) g_variant_builder_add(&children, "v", layout_of(item.dbus_id));
  // The "@" formats take over the floating variants, so neither the properties nor the children
  // are released here.
  return g_variant_new("(i@a{sv}@av)", dbus_id, item_properties(dbus_id), g_variant_builder_end(&children));
}

// Null for the root and for unknown ids, which lets the event code pass over clicks that belong to
// no entry.
const MenuItem* find_item(int dbus_id) {
  for (const auto& item : kMenu)
    if (item.dbus_id == dbus_id) return &item;
  return nullptr;
}

// Packs the images as the a(iiay) that IconPixmap promises: width, height, then the pixel bytes,
// copied into the variant. A 16 × 16 image carries 16 * 16 * 4 = 1024 bytes. No images give an
// empty array, which is still a valid value.
GVariant* pixmaps_of(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps)
    g_variant_builder_add(&out, "(ii@ay)", pixmap.width, pixmap.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
  return g_variant_builder_end(&out);
}

}  // namespace

std::unique_ptr<Tray> Tray::create(GDBusConnection* bus, Handlers handlers, std::string* error) {
  std::unique_ptr<Tray> tray(new Tray(bus, std::move(handlers)));
  // On failure the half-built Tray is destroyed on return, and its destructor skips whatever was
  // never set up. The caller gets null, and the reason in `error` if it passed one.
  if (!tray->export_objects(error)) return nullptr;
  // The process id keeps the name apart from other processes' items: process 4242 gets
  // "org.kde.StatusNotifierItem-4242-1". It is set before the watch below starts, because
  // registering sends this name to the watcher.
  tray->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  tray->name_id_ = g_bus_own_name_on_connection(bus, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                nullptr, nullptr, nullptr);
  // A host that comes or goes changes the answer; so does a watcher that ends.
  for (auto [slot, signal] : {std::pair{0, "StatusNotifierHostRegistered"}, std::pair{1, "StatusNotifierHostUnregistered"}})
    tray->host_signal_ids_[slot] = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer self) {
          static_cast<Tray*>(self)->ask_for_host();
        },
        tray.get(), nullptr);
  // GLib also reports a watcher that already owns its name, so create needs no first registration
  // of its own: watcher_appeared runs from the main loop in both cases.
  tray->watch_id_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<Tray*>(self)->watcher_appeared(); },
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<Tray*>(self)->watcher_vanished(); }, tray.get(),
      nullptr);
  return tray;
}

Tray::~Tray() {
  // Cancelling does not stop the callbacks of these calls: they still run later, from the main
  // loop, with a "cancelled" error. That is why both callbacks test for it before they touch the
  // Tray, which is gone by then.
  for (GCancellable* query : {host_query_, register_query_})
    if (query) {
      g_cancellable_cancel(query);
      g_object_unref(query);
    }
  // The timer holds a bare pointer to this Tray and would otherwise fire after its end.
  if (retry_id_) g_source_remove(retry_id_);
  for (guint id : host_signal_ids_)
    if (id) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (item_id_) g_dbus_connection_unregister_object(bus_, item_id_);
  if (menu_id_) g_dbus_connection_unregister_object(bus_, menu_id_);
}

bool Tray::export_objects(std::string* error) {
  static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
  GError* failure = nullptr;
  GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  // The third vtable entry, the property setter, stays null because the properties are read-only.
  // A returned id of 0 means failure, with the reason in `failure`.
  item_id_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0], &item_vtable, this, nullptr, &failure);
  // The menu is tried only after the item succeeded, so `failure` is never passed on while it
  // already holds an error. If only the menu fails, the item's id is kept and the destructor
  // unregisters it.
  if (item_id_)
    menu_id_ = g_dbus_connection_register_object(bus_, kMenuPath, menu->interfaces[0], &menu_vtable, this, nullptr, &failure);
  // The connection keeps its own reference to each interface description, so the parsed nodes can
  // go now.
  g_dbus_node_info_unref(item);
  g_dbus_node_info_unref(menu);
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
    return false;
  }
  return true;
}

// Runs for every new owner of the watcher's name, not just the first. A restarted watcher knows
// nothing of earlier registrations, so the item registers again with a fresh count of attempts.
void Tray::watcher_appeared() {
  register_attempts_ = 0;
  register_with_watcher();
  ask_for_host();
}

// A watcher may own its name a moment before it serves its object: a refused registration is tried
// again a few times.
void Tray::register_with_watcher() {
  // Only the newest registration counts: the older call is cancelled, and its callback then leaves
  // without scheduling a retry.
  if (register_query_) {
    g_cancellable_cancel(register_query_);
    g_object_unref(register_query_);
  }
  register_query_ = g_cancellable_new();
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, register_query_,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply) return g_variant_unref(reply);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        auto* tray = static_cast<Tray*>(self);
        // The order matters: `cancelled` is tested first because the Tray may be gone, and the
        // short circuit keeps the counter from being touched. Any other error counts as a refusal,
        // and the tenth one ends the attempts.
        if (cancelled || ++tray->register_attempts_ >= kRegisterAttempts) return;
        tray->retry_id_ = g_timeout_add(kRegisterRetryMs, +[](gpointer self) -> gboolean {
          auto* tray = static_cast<Tray*>(self);
          // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared; otherwise the
          // destructor would try to remove a source that no longer exists.
          tray->retry_id_ = 0;
          tray->register_with_watcher();
          return G_SOURCE_REMOVE;
        }, tray);
      },
      this);
}

void Tray::watcher_vanished() {
  // An answer still on its way must not turn host_registered_ back on after the watcher has gone.
  // The cancelled object stays in host_query_ until the next question replaces it or the
  // destructor releases it.
  if (host_query_) g_cancellable_cancel(host_query_);
  host_registered_ = false;
}

// The watcher's IsStatusNotifierHostRegistered, asked again whenever a host registers or leaves; the
// newest question's answer wins. A watcher that cannot answer has no host worth trusting.
void Tray::ask_for_host() {
  if (host_query_) {
    g_cancellable_cancel(host_query_);
    g_object_unref(host_query_);
  }
  host_query_ = g_cancellable_new();
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      -1, host_query_,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return g_error_free(error);  // self may be gone
        g_clear_error(&error);
        auto* tray = static_cast<Tray*>(self);
        // Set before the reply is looked at, so that a failed call leaves "no host" instead of the
        // previous answer.
        tray->host_registered_ = false;
        if (!reply) return;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The "(v)" reply type only promises some variant, so the content is checked to be a
        // boolean before it is read; anything else counts as no host.
        tray->host_registered_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
      },
      this);
}

void Tray::set_activity(const std::string& lines) {
  // Unchanged text sends no signal, which spares hosts a needless re-read when the caller repeats
  // itself.
  if (lines == activity_) return;
  // Stored before the signal goes out: NewToolTip carries no text, it only makes hosts read the
  // ToolTip property again, and that is answered from activity_.
  activity_ = lines;
  emit_item_signal("NewToolTip");
}

void Tray::emit_item_signal(const char* name) {
  // The null destination broadcasts to whoever listens. The parameters are null too, so this suits
  // NewIcon and NewToolTip but not NewStatus, which is declared with an argument.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", name, nullptr, nullptr);
}

void Tray::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  // Replied before the handler runs, so the host does not wait for whatever activation does. The
  // methods of this interface return nothing, hence the null value.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate is the host's left click; the other buttons and scrolling do nothing here.
  if (g_str_equal(method, "Activate") && self->handlers_.activate) self->handlers_.activate();
}

GVariant* Tray::on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                                 gpointer data) {
  auto* self = static_cast<Tray*>(data);
  std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("kivo-tray");
  if (name == "Title") return g_variant_new_string("Kivo Client");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "IconName") return g_variant_new_string(self->handlers_.icon_name.c_str());
  if (name == "IconPixmap") return pixmaps_of(self->handlers_.pixmaps);
  // False tells the host that a left click should arrive as Activate instead of opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), kTooltipTitle,
                         self->activity_.c_str());
  // The properties listed in kItemXml are all handled above, so this is reached only if one is
  // added there without a branch here.
  return nullptr;
}

void Tray::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  std::string_view name = method;
  if (name == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(params, 0, "i", &parent);
    // The revision stays 1 because kMenu is constant. Entries that changed at run time would need
    // a rising revision and a LayoutUpdated signal, or hosts could go on showing the old menu.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout_of(parent)));
  }
  if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get_child(params, 0, "ai", &ids);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id));
    g_variant_iter_free(ids);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  }
  if (name == "GetProperty") {
    gint32 id = 0;
    const char* key = nullptr;
    // "&s" borrows the string from `params` instead of copying it, so `key` must not be freed or
    // kept beyond this call.
    g_variant_get(params, "(i&s)", &id, &key);
    GVariant* props = item_properties(id);
    GVariant* value = g_variant_lookup_value(props, key, nullptr);
    // `props` is still floating, so it is sunk first and then released; `value` holds its own
    // reference and outlives it.
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  if (name == "Event" || name == "EventGroup") {
    // Answer first: the chosen item may end the process.
    std::vector<std::string> chosen;
    // Brings both methods to one shape: a single Event's parameters are already an (isvu) tuple,
    // so wrapping them in an array of one gives the a(isvu) that EventGroup sends, and one loop
    // serves both.
    GVariant* events = name == "Event" ? g_variant_new_array(nullptr, &params, 1) : g_variant_get_child_value(params, 0);
    g_variant_ref_sink(events);
    GVariantIter iter;
    g_variant_iter_init(&iter, events);
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
      const MenuItem* item = find_item(id);
      // Other events, such as "hovered" or "opened", and ids outside kMenu are passed over. An
      // event (3, "clicked", …) adds "quit".
      if (item && g_str_equal(event, "clicked")) chosen.emplace_back(item->id);
    }
    g_variant_unref(events);
    if (name == "Event")
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    // Runs the choices in the order they arrived; in a group, each clicked entry gets its own
    // call.
    for (const auto& item : chosen)
      if (self->handlers_.menu_item) self->handlers_.menu_item(item);
    return;
  }
  // False means that nothing needs reloading before the menu opens, which holds because the
  // entries are fixed.
  if (name == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (name == "AboutToShowGroup")
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

GVariant* Tray::on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                                 gpointer) {
  std::string_view name = property;
  // The version of the dbusmenu protocol, not of this menu; the layout's revision is a separate
  // number.
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace kivo
