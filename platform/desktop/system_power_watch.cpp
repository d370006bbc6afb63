#include "platform/desktop/system_power_watch.h"

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dbus/bus_client.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;
constexpr auto kCallTimeout = std::chrono::milliseconds(kCallTimeoutMs);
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
  GDBusConnection* bus = nullptr;  // the signals
  // The questions, over a connection of their own written and read on the calling thread:
  // GDBus would hand each call and its reply across its worker thread.
  BusClient calls;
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
  w.calls = BusClient();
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
  // The questions go over another connection: once the bus has answered this one's call, its
  // match rules are in place, before anything is asked.
  GVariantPtr(g_dbus_connection_call_sync(
      w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
  return true;
}

// Properties of one service, asked together in one round; each nothing when it is not there
// or not of its type. `timedOut` tells a service too busy to answer from one that is not there.
struct Property {
  const char* name;
  char type;  // 'b', 's' or 't'
  std::optional<WireValue> value = std::nullopt;
};

void askProperties(Watch& w, const char* service, const char* path, const char* interface,
                   std::vector<Property>& properties, bool& timedOut) {
  if (!w.calls.connected() && !w.calls.connect(systemBusAddress())) {
    timedOut = true;  // asked again next time
    return;
  }
  for (Property& property : properties) {
    w.calls.call(
        {service, path, "org.freedesktop.DBus.Properties", "Get", {interface, property.name}}, "v",
        [&property](const WireValue* reply) {
          if (const WireValue* value = propertyValue(reply, property.type)) property.value = *value;
        });
  }
  const auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  BusClient::runUntilAnswered({&w.calls}, deadline);
  // An answer, even an error, comes before the deadline; none at all means a busy service.
  if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
}

void askOnBattery(Watch& w) {
  bool timedOut = false;
  std::vector<Property> asked{{"OnBattery", 'b'}};
  askProperties(w, kUPower, kUPowerPath, kUPower, asked, timedOut);
  const bool battery = asked[0].value && asked[0].value->unsignedNumber().value_or(0) != 0;
  if (timedOut) {
    w.onBattery.reset();  // asked again next time; AC for now
  } else {
    w.onBattery = battery;
  }
}

void askLogind(Watch& w) {
  bool timedOut = false;
  std::vector<Property> asked{{"IdleAction", 's'}, {"IdleActionUSec", 't'}};
  askProperties(w, kLogind, kLogindPath, kLogindManager, asked, timedOut);
  w.idle.reset();
  if (asked[0].value && asked[1].value) {
    w.idle = LogindIdleAction{*asked[0].value->text(), *asked[1].value->unsignedNumber()};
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
