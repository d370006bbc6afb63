#include "platform/desktop/system_power_watch.h"

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;
constexpr auto kLogindAnswerKeptFor = std::chrono::minutes(1);

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Everything below is touched only with `mutex` held. The signal callbacks run inside
// takeInSignals(), on the calling thread, with the mutex held already.
struct Watch {
  std::mutex mutex;
  GDBusConnection* bus = nullptr;
  // The bus's signals wait here, not in the default context, until the next call takes them in.
  GMainContext* signals = g_main_context_new();
  std::vector<guint> subscriptions;

  std::optional<bool> onBattery;  // nothing: to be asked
  bool idleKnown = false;
  std::optional<LogindIdleAction> idle;
  std::chrono::steady_clock::time_point idleAskedAt;
};

Watch& watch() {
  static auto* instance = new Watch;  // never destroyed: a poll may run until the process ends
  return *instance;
}

void takeInSignals(Watch& w) {
  while (g_main_context_iteration(w.signals, FALSE)) {
  }
}

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, nullptr);
  Watch& w = watch();
  if (std::strcmp(name, kUPower) == 0) w.onBattery.reset();
  if (std::strcmp(name, kLogind) == 0) w.idleKnown = false;
}

void onUPowerProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  Watch& w = watch();
  GVariantPtr changed(g_variant_get_child_value(parameters, 1));
  gboolean value = FALSE;
  if (g_variant_lookup(changed.get(), "OnBattery", "b", &value)) w.onBattery = value;
  GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
  const gchar** names = g_variant_get_strv(invalidated.get(), nullptr);
  for (const gchar** name = names; *name; ++name) {
    if (std::strcmp(*name, "OnBattery") == 0) w.onBattery.reset();
  }
  g_free(names);
}

void forget(Watch& w) {
  for (const guint id : w.subscriptions) g_dbus_connection_signal_unsubscribe(w.bus, id);
  w.subscriptions.clear();
  takeInSignals(w);  // lets what was queued for the old subscriptions go
  g_object_unref(w.bus);
  w.bus = nullptr;
  w.onBattery.reset();
  w.idleKnown = false;
}

// Subscribes before anything is asked, so that no change falls between an answer and the
// watching: the bus handles a connection's match rules and calls in the order they were sent.
void subscribe(Watch& w) {
  g_main_context_push_thread_default(w.signals);
  for (const char* name : {kUPower, kLogind}) {
    w.subscriptions.push_back(g_dbus_connection_signal_subscribe(
        w.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, nullptr, nullptr));
  }
  w.subscriptions.push_back(g_dbus_connection_signal_subscribe(
      w.bus, kUPower, "org.freedesktop.DBus.Properties", "PropertiesChanged", kUPowerPath, kUPower,
      G_DBUS_SIGNAL_FLAGS_NONE, onUPowerProperties, nullptr, nullptr));
  g_main_context_pop_thread_default(w.signals);
}

// A connection that the bus has closed (a restarted bus) is replaced; none when there is no bus.
bool connected(Watch& w) {
  if (w.bus && g_dbus_connection_is_closed(w.bus)) forget(w);
  if (w.bus) return true;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  if (!address) return false;
  w.bus = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!w.bus) return false;
  g_dbus_connection_set_exit_on_close(w.bus, FALSE);  // a restarted bus ends nothing
  subscribe(w);
  return true;
}

// One property; `timedOut` tells a service too busy to answer from one that is not there.
GVariantPtr property(GDBusConnection* bus, const char* service, const char* path,
                     const char* interface, const char* name, bool& timedOut) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    timedOut = timedOut || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return GVariantPtr(value);
}

void askOnBattery(Watch& w) {
  bool timedOut = false;
  const auto value = property(w.bus, kUPower, kUPowerPath, kUPower, "OnBattery", timedOut);
  const bool battery = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(value.get());
  if (timedOut) {
    w.onBattery.reset();  // asked again next time; AC for now
  } else {
    w.onBattery = battery;
  }
}

void askLogind(Watch& w) {
  bool timedOut = false;
  const auto action = property(w.bus, kLogind, kLogindPath, kLogindManager, "IdleAction", timedOut);
  const auto delay =
      property(w.bus, kLogind, kLogindPath, kLogindManager, "IdleActionUSec", timedOut);
  w.idle.reset();
  if (action && delay && g_variant_is_of_type(action.get(), G_VARIANT_TYPE_STRING) &&
      g_variant_is_of_type(delay.get(), G_VARIANT_TYPE_UINT64)) {
    w.idle = LogindIdleAction{g_variant_get_string(action.get(), nullptr),
                              g_variant_get_uint64(delay.get())};
  }
  w.idleKnown = !timedOut;
  w.idleAskedAt = std::chrono::steady_clock::now();
}

}  // namespace

SystemPowerState systemPowerState() {
  Watch& w = watch();
  const std::lock_guard lock(w.mutex);
  if (!connected(w)) return {};
  takeInSignals(w);
  if (!w.onBattery) askOnBattery(w);
  if (!w.idleKnown || std::chrono::steady_clock::now() - w.idleAskedAt >= kLogindAnswerKeptFor) {
    askLogind(w);
  }
  return SystemPowerState{w.onBattery.value_or(false), w.idle};
}

}  // namespace platform
