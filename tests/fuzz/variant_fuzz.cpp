// Decoding an a{sv} payload from any serialized bytes, as a notification from any peer brings.
#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "platform/bus/variant_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* payload = g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), bytes, FALSE);
  g_variant_ref_sink(payload);
  (void)platform::fromVariant(payload);
  g_variant_unref(payload);
  g_bytes_unref(bytes);
  return 0;
}
