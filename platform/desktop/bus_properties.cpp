/*
 * Asks for D-Bus properties with blocking calls through one helper, which gives each call only the
 * time left of the caller's deadline. Once that has passed, or without a connection, no call is
 * made. Failures come back as null, with no error to tell them apart.
 */
#include "platform/desktop/bus_properties.h"

#include <algorithm>

namespace platform {
namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

GVariantPtr call(GDBusConnection* bus, const char* service, const char* path, const char* method,
                 GVariant* parameters, const GVariantType* replyType,
                 const CallDeadline& deadline) {
  // Takes over the floating reference first, since on the early return below no call would consume
  // it.
  GVariantPtr owned(g_variant_ref_sink(parameters));
  const int timeoutMs = deadline.remainingMs();
  if (!bus || timeoutMs == 0) return nullptr;
  // A reply of another type than `replyType` fails the call, so callers can take its first child
  // unchecked.
  return GVariantPtr(g_dbus_connection_call_sync(bus, service, path, kProperties, method,
                                                 owned.get(), replyType, G_DBUS_CALL_FLAGS_NONE,
                                                 timeoutMs, nullptr, nullptr));
}

}  // namespace

int CallDeadline::remainingMs() const {
  // Rounded up, so 0.3 ms left gives 1 and not 0, which would count as passed.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
  // G_MAXINT would tell GDBus to wait for ever.
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, G_MAXINT - 1));
}

GVariantPtr askProperty(GDBusConnection* bus, const char* service, const char* path,
                        const char* interface, const char* name, const GVariantType* type,
                        const CallDeadline& deadline) {
  const GVariantPtr reply(call(bus, service, path, "Get", g_variant_new("(ss)", interface, name),
                               G_VARIANT_TYPE("(v)"), deadline));
  if (!reply) return nullptr;
  GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr value(g_variant_get_variant(boxed.get()));
  // The reply type "(v)" says nothing of what the variant holds, so that is checked here.
  if (!g_variant_is_of_type(value.get(), type)) return nullptr;
  return value;
}

GVariantPtr askAllProperties(GDBusConnection* bus, const char* service, const char* path,
                             const char* interface, const CallDeadline& deadline) {
  const GVariantPtr reply(call(bus, service, path, "GetAll", g_variant_new("(s)", interface),
                               G_VARIANT_TYPE("(a{sv})"), deadline));
  if (!reply) return nullptr;
  // The child has a reference of its own and outlives the reply.
  return GVariantPtr(g_variant_get_child_value(reply.get(), 0));
}

}  // namespace platform
