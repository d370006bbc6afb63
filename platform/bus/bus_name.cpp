#include "platform/bus/bus_name.h"

#include "platform/glib/handles.h"

namespace platform {

bool ownBusNameAlone(GDBusConnection* bus, const char* name, int timeoutMs, std::string* whyNot) {
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kAlreadyOwner = 4;
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      timeoutMs, nullptr, &raw));
  const GErrorPtr error(raw);
  if (!reply) {
    if (whyNot) *whyNot = error ? error->message : "no answer";
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer == kPrimaryOwner || answer == kAlreadyOwner;
}

}  // namespace platform
