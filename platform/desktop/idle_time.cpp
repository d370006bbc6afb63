#include "platform/desktop/idle_time.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/base/bus_client.h"
#include "platform/base/xdg.h"
#include "platform/desktop/mutter_idle.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;
constexpr auto kCallTimeout = std::chrono::milliseconds(kCallTimeoutMs);

// One call on the session bus, without starting a service that does not run; nothing when it
// fails. The session's shared connection: the module ends with its session.
GVariantPtr sessionCall(const char* name, const char* path, const char* interface,
                        const char* method, const char* replyType) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  return GVariantPtr(g_dbus_connection_call_sync(
      bus.get(), name, path, interface, method, nullptr, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr));
}

struct IdleHint {
  std::optional<bool> idle;
  std::optional<uint64_t> sinceMonotonicUsec;
};

// The hint and its stamp, asked together of logind on every call over a system bus connection
// of our own, kept from call to call and written and read on the calling thread: a poll asks
// it, and GDBus would hand the call and its reply across its worker thread, which costs more
// than the question. A connection that the bus closed (a restart of the system bus) is made
// anew, at once.
IdleHint askIdleHint() {
  static std::mutex mutex;
  static BusClient bus;
  const std::lock_guard lock(mutex);
  IdleHint hint;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !bus.connected();
    if (fresh && !bus.connect(systemBusAddress())) return hint;
    const auto property = [](const char* name) {
      return MethodCall{"org.freedesktop.login1",
                        "/org/freedesktop/login1/session/auto",
                        "org.freedesktop.DBus.Properties",
                        "Get",
                        {"org.freedesktop.login1.Session", name}};
    };
    // A variant of the one type asked for, or nothing.
    const auto inner = [](const WireValue* reply, char type) -> const WireValue* {
      if (!reply || !reply->list() || reply->list()->size() != 1) return nullptr;
      const WireValue& variant = reply->list()->front();
      if (!variant.list() || variant.list()->size() != 1) return nullptr;
      const WireValue& value = variant.list()->front();
      return value.signature == std::string(1, type) ? &value : nullptr;
    };
    bus.call(property("IdleHint"), "v", [&](const WireValue* reply) {
      if (const WireValue* value = inner(reply, 'b'))
        hint.idle = value->unsignedNumber().value_or(0) != 0;
    });
    bus.call(property("IdleSinceHintMonotonic"), "v", [&](const WireValue* reply) {
      if (const WireValue* value = inner(reply, 't')) {
        hint.sinceMonotonicUsec = value->unsignedNumber();
      }
    });
    BusClient::runUntilAnswered({&bus}, std::chrono::steady_clock::now() + kCallTimeout);
    if (hint.idle || fresh || bus.connected()) break;
  }
  return hint;
}

}  // namespace

std::optional<std::chrono::milliseconds> sessionIdleTime() {
  if (currentDesktops().count("gnome")) return mutterIdleTime();  // followed through its watches
  const auto reply = sessionCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)");
  if (!reply) return std::nullopt;
  guint32 ms = 0;
  g_variant_get(reply.get(), "(u)", &ms);
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::optional<std::chrono::milliseconds> timeSinceIdleHint() {
  const IdleHint hint = askIdleHint();
  if (!hint.idle.value_or(false) || !hint.sinceMonotonicUsec) return std::nullopt;
  const auto sinceUsec = static_cast<gint64>(*hint.sinceMonotonicUsec);
  // GLib's monotonic clock is CLOCK_MONOTONIC in microseconds, as logind's stamp is.
  const gint64 nowUsec = g_get_monotonic_time();
  if (sinceUsec <= 0 || sinceUsec > nowUsec) return std::nullopt;
  return std::chrono::milliseconds((nowUsec - sinceUsec) / 1000);
}

}  // namespace platform
