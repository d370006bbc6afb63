#include "tray/status_notifier.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include "tray/icon_pixmaps.h"

namespace tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GVariant* itemProperties(const MenuItem& item) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (item.separator) {
    g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    if (!item.iconName.empty()) {
      g_variant_builder_add(&properties, "{sv}", "icon-name",
                            g_variant_new_string(item.iconName.c_str()));
    }
    // Said also where it is the default: a host that merges what it learns about an item
    // keeps no "disabled" from before.
    g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    if (!item.submenu.empty()) {
      g_variant_builder_add(&properties, "{sv}", "children-display",
                            g_variant_new_string("submenu"));
    }
    if (item.toggleState >= 0) {
      g_variant_builder_add(&properties, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&properties, "{sv}", "toggle-state",
                            g_variant_new_int32(item.toggleState));
    }
  }
  return g_variant_builder_end(&properties);
}

// The root of the menu (id 0): hosts ask for its properties like any item's.
GVariant* rootProperties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&properties);
}

// The pixmaps of one icon, every size.
GVariant* pixmapsOf(const std::string& iconName) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : iconPixmaps()) {
    if (iconName != pixmap.iconName) continue;
    g_variant_builder_add(
        &pixmaps, "(ii@ay)", pixmap.width, pixmap.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb, pixmap.size, 1));
  }
  return g_variant_builder_end(&pixmaps);
}

const MenuItem* itemIn(const std::vector<MenuItem>& items, int id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
    if (const MenuItem* inside = itemIn(item.submenu, id)) return inside;
  }
  return nullptr;
}

const MenuItem* itemById(const TrayView& view, int id) {
  return itemIn(view.menu, id);
}

void allIds(const std::vector<MenuItem>& items, std::vector<gint32>& ids) {
  for (const MenuItem& item : items) {
    ids.push_back(item.id);
    allIds(item.submenu, ids);
  }
}

// An item and its submenu's items, as GetLayout gives them.
GVariant* layoutOf(const MenuItem& item) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const MenuItem& child : item.submenu) {
    g_variant_builder_add(&children, "v", layoutOf(child));
  }
  return g_variant_new("(i@a{sv}av)", item.id, itemProperties(item), &children);
}

constexpr const char* kNoSuchItem = "com.canonical.dbusmenu.Error.NoSuchItem";

// What an event on item `id` asks for; nothing when no such item is shown. The root (id 0)
// is an item too: hosts tell it that the menu opened and closed.
std::optional<MenuItem::Action> actionOf(const TrayView& view, int id, const std::string& event) {
  if (id == 0) return MenuItem::Action::None;
  const MenuItem* item = itemById(view, id);
  if (!item) return std::nullopt;
  return event == "clicked" ? item->action : MenuItem::Action::None;
}

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection* bus, std::string iconThemePath,
                               ActionHandler onAction)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      iconThemePath_(std::move(iconThemePath)),
      onAction_(std::move(onAction)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethod, onProperty, nullptr, {}};
  itemObject_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this,
      nullptr, nullptr);
  menuObject_ = g_dbus_connection_register_object(
      bus_, kMenuPath, g_dbus_node_info_lookup_interface(node, kMenuInterface), &vtable, this,
      nullptr, nullptr);
  g_dbus_node_info_unref(node);
  ownName_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  // Called at once when a watcher runs, and whenever one appears later.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          onWatcherAppeared, nullptr, this, nullptr);
  // Any sender: the watcher is known by a well-known name, and the signal names the item.
  dropped_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kWatcher, "StatusNotifierItemUnregistered", "/StatusNotifierWatcher", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onItemUnregistered, this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  g_dbus_connection_signal_unsubscribe(bus_, dropped_);
  g_bus_unwatch_name(watch_);
  g_bus_unown_name(ownName_);
  g_dbus_connection_unregister_object(bus_, itemObject_);
  g_dbus_connection_unregister_object(bus_, menuObject_);
  g_object_unref(bus_);
}

void StatusNotifier::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*,
                                       gpointer self) {
  static_cast<StatusNotifier*>(self)->registerAtWatcher();
}

// A watcher names an item by the service it was given, or by the item's unique bus name,
// either with the object path after it.
bool StatusNotifier::namesThisItem(const std::string& service) const {
  for (const std::string& name : {busName_, std::string(g_dbus_connection_get_unique_name(bus_))}) {
    if (service == name || service.rfind(name + "/", 0) == 0) return true;
  }
  return false;
}

// A watcher may drop an item it failed to set up (GNOME's AppIndicator extension does so for
// the first item after the shell starts). Registering again brings it back; the backoff keeps
// a watcher that drops it each time from a loop.
void StatusNotifier::onItemUnregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<StatusNotifier*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (notifier->namesThisItem(service)) notifier->reregister_.schedule();
}

void StatusNotifier::registerAtWatcher() {
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr, nullptr);
}

void StatusNotifier::show(const TrayView& view) {
  const TrayView before = view_;
  const bool first = !shown_;
  view_ = view;
  shown_ = true;
  if (first) return;  // nobody has read anything yet
  if (view.iconName != before.iconName) emit(kItemPath, kItemInterface, "NewIcon", nullptr);
  if (view.tooltipTitle != before.tooltipTitle || view.tooltipBody != before.tooltipBody) {
    emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  }
  if (view.status != before.status) {
    emit(kItemPath, kItemInterface, "NewStatus", g_variant_new("(s)", view.status.c_str()));
  }
  if (view.menu != before.menu) {
    ++revision_;
    emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
  }
}

void StatusNotifier::emit(const char* path, const char* interface, const char* signal,
                          GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
}

GVariant* StatusNotifier::onProperty(GDBusConnection*, const gchar*, const gchar*,
                                     const gchar* interface, const gchar* property, GError**,
                                     gpointer self) {
  const auto* notifier = static_cast<StatusNotifier*>(self);
  return std::string(interface) == kItemInterface ? notifier->itemProperty(property)
                                                  : notifier->menuProperty(property);
}

GVariant* StatusNotifier::itemProperty(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("lumox");
  if (name == "Title") return g_variant_new_string("Lumox");
  if (name == "Status") return g_variant_new_string(view_.status.c_str());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(view_.iconName.c_str());
  if (name == "IconThemePath") return g_variant_new_string(iconThemePath_.c_str());
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmapsOf(view_.iconName);
  if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc") {
    return g_variant_new_string(view_.tooltipTitle.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", view_.iconName.c_str(),
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         view_.tooltipTitle.c_str(), view_.tooltipBody.c_str());
  }
  return nullptr;
}

GVariant* StatusNotifier::menuProperty(const std::string& name) const {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") {
    const gchar* paths[] = {iconThemePath_.c_str(), nullptr};
    return g_variant_new_strv(paths, 1);
  }
  return nullptr;
}

GVariant* StatusNotifier::layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const auto& item : view_.menu) g_variant_builder_add(&children, "v", layoutOf(item));
  return g_variant_new("(u(i@a{sv}av))", revision_, 0, rootProperties(), &children);
}

void StatusNotifier::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* call, gpointer self) {
  auto* notifier = static_cast<StatusNotifier*>(self);
  if (std::string(interface) == kMenuInterface) {
    notifier->menuMethod(method, parameters, call);
    return;
  }
  // The item is its menu. A host that calls Activate on a click (KDE Plasma does, whatever
  // ItemIsMenu says) opens the menu when Activate fails, so both activations fail; ContextMenu
  // and Scroll have nothing to do.
  const std::string name = method;
  if (name == "Activate" || name == "SecondaryActivate") {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                               "the item is its menu");
    return;
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* StatusNotifier::propertiesOf(int id) const {
  if (id == 0) return rootProperties();
  const MenuItem* item = itemById(view_, id);
  return item ? itemProperties(*item) : nullptr;
}

// Menu libraries send a click as a group of one (libdbusmenu-glib does, for a menu of Version 3
// and later: xfce4-panel, Waybar). The reply lists the ids that name no item, an id of a menu
// that has changed since, say; a group in which no id names an item fails, as dbusmenu has it.
// The actions run after the reply, as Quit ends the tray.
void StatusNotifier::eventGroup(GVariant* parameters, GDBusMethodInvocation* call) {
  GVariantIter* events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  std::vector<MenuItem::Action> actions;
  GVariantBuilder unknown;
  g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
  bool anyKnown = false;
  gint32 id;
  const gchar* event;
  while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
    const std::optional<MenuItem::Action> action = actionOf(view_, id, event);
    if (!action) {
      g_variant_builder_add(&unknown, "i", id);
      continue;
    }
    anyKnown = true;
    if (*action != MenuItem::Action::None) actions.push_back(*action);
  }
  const bool empty = g_variant_iter_n_children(events) == 0;
  g_variant_iter_free(events);
  if (!anyKnown && !empty) {
    g_variant_builder_clear(&unknown);
    g_dbus_method_invocation_return_dbus_error(call, kNoSuchItem, "no such item");
    return;
  }
  g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &unknown));
  for (const MenuItem::Action action : actions) onAction_(action);
}

void StatusNotifier::menuMethod(const std::string& method, GVariant* parameters,
                                GDBusMethodInvocation* call) {
  if (method == "GetLayout") {
    g_dbus_method_invocation_return_value(call, layout());
  } else if (method == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    std::vector<gint32> wanted;
    gint32 id;
    while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
    g_variant_iter_free(ids);
    if (wanted.empty()) {  // no ids asks for every item
      wanted.push_back(0);
      allIds(view_.menu, wanted);
    }
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (const gint32 each : wanted) {
      if (GVariant* properties = propertiesOf(each)) {
        g_variant_builder_add(&result, "(i@a{sv})", each, properties);
      }
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &result));
  } else if (method == "GetProperty") {
    gint32 id;
    const gchar* name;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (GVariant* properties = propertiesOf(id)) {
      g_variant_ref_sink(properties);
      value = g_variant_lookup_value(properties, name, nullptr);
      g_variant_unref(properties);
    }
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error",
                                                 "no such item or property");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "Event") {
    gint32 id;
    const gchar* event;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    const std::optional<MenuItem::Action> action = actionOf(view_, id, event);
    if (!action) {
      g_dbus_method_invocation_return_dbus_error(call, kNoSuchItem, "no such item");
      return;
    }
    g_dbus_method_invocation_return_value(call, nullptr);
    if (*action != MenuItem::Action::None) onAction_(*action);
  } else if (method == "EventGroup") {
    eventGroup(parameters, call);
  } else if (method == "AboutToShow") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(
        call,
        g_variant_new("(@ai@ai)", none, g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method.c_str());
  }
}

}  // namespace tray
