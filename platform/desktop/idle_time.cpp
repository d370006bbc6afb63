#include "platform/desktop/idle_time.h"

#include <gio/gio.h>

#include "platform/base/xdg.h"
#include "platform/desktop/mutter_idle.h"
#include "platform/desktop/system_power_watch.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;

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

// One property of this session in logind, of type `type`; nothing when it is not that. Asked
// over the system power watch's connection, which outlives a restart of the system bus (the
// shared one would end the process with it).
GVariantPtr logindSessionProperty(const char* property, const GVariantType* type) {
  GVariantPtr value =
      systemBusProperty("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                        "org.freedesktop.login1.Session", property);
  return value && g_variant_is_of_type(value.get(), type) ? std::move(value) : nullptr;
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
  const auto hint = logindSessionProperty("IdleHint", G_VARIANT_TYPE_BOOLEAN);
  if (!hint || !g_variant_get_boolean(hint.get())) return std::nullopt;
  const auto since = logindSessionProperty("IdleSinceHintMonotonic", G_VARIANT_TYPE_UINT64);
  if (!since) return std::nullopt;
  const auto sinceUsec = static_cast<gint64>(g_variant_get_uint64(since.get()));
  // GLib's monotonic clock is CLOCK_MONOTONIC in microseconds, as logind's stamp is.
  const gint64 nowUsec = g_get_monotonic_time();
  if (sinceUsec <= 0 || sinceUsec > nowUsec) return std::nullopt;
  return std::chrono::milliseconds((nowUsec - sinceUsec) / 1000);
}

}  // namespace platform
