/*
 * Computes how many bytes a GVariant takes on the D-Bus wire without marshalling it. A recursive
 * walk carries an offset from the start of the body, because padding depends on where a value
 * lies, and records the longest array on the way. The limit check then tests that array and the
 * total separately.
 */
#include "platform/dbus/bus_size.h"

#include <algorithm>
#include <string>

#include "platform/dbus/dbus_alignment.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

// The alignment of a type on the wire, from the first character of its signature.
size_t alignmentOf(const GVariantType* type) {
  // The type string is not terminated where the type ends, so only its first character may be
  // relied on.
  return dbusAlignment(g_variant_type_peek_string(type)[0]);
}

bool isNumber(const GVariantType* type) {
  const char c = g_variant_type_peek_string(type)[0];
  return std::char_traits<char>::find("ynqbiuhxtd", 10, c) != nullptr;
}

// Where marshalling `value` at offset `at` ends.
size_t endOf(GVariant* value, size_t at, size_t& largestArray) {
  const GVariantType* type = g_variant_get_type(value);
  at = dbusAligned(at, alignmentOf(type));
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BYTE:
      return at + 1;
    case G_VARIANT_CLASS_INT16:
    case G_VARIANT_CLASS_UINT16:
      return at + 2;
    case G_VARIANT_CLASS_BOOLEAN:
    case G_VARIANT_CLASS_INT32:
    case G_VARIANT_CLASS_UINT32:
    case G_VARIANT_CLASS_HANDLE:
      return at + 4;
    case G_VARIANT_CLASS_INT64:
    case G_VARIANT_CLASS_UINT64:
    case G_VARIANT_CLASS_DOUBLE:
      return at + 8;
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH: {
      gsize length = 0;
      g_variant_get_string(value, &length);
      // Length, text and NUL: "abc" at offset 0 ends at 4 + 3 + 1 = 8.
      return at + 4 + length + 1;
    }
    case G_VARIANT_CLASS_SIGNATURE: {
      gsize length = 0;
      g_variant_get_string(value, &length);
      // A signature's length takes a single byte.
      return at + 1 + length + 1;
    }
    case G_VARIANT_CLASS_VARIANT: {
      GVariantPtr inner(g_variant_get_variant(value));
      const size_t signature =
          std::char_traits<char>::length(g_variant_get_type_string(inner.get()));
      // The inner value pads itself: an int32 in a variant at 0 has its signature end at 3, starts
      // at 4 and ends at 8.
      return endOf(inner.get(), at + 1 + signature + 1, largestArray);
    }
    case G_VARIANT_CLASS_ARRAY: {
      const GVariantType* element = g_variant_type_element(type);
      // Padding before the first element is there even in an empty array: an empty array of int64
      // at 0 ends at 8. The array's length field leaves this padding out, hence end - first below.
      const size_t first = dbusAligned(at + 4, alignmentOf(element));
      const size_t count = g_variant_n_children(value);
      size_t end = first;
      if (isNumber(element)) {
        // Also avoids creating a child value for each byte of a large byte array.
        end = first + count * alignmentOf(element);  // a number's size is its alignment
      } else {
        for (size_t i = 0; i < count; ++i) {
          GVariantPtr item(g_variant_get_child_value(value, i));
          end = endOf(item.get(), end, largestArray);
        }
      }
      largestArray = std::max(largestArray, end - first);
      return end;
    }
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY: {
      const size_t count = g_variant_n_children(value);
      for (size_t i = 0; i < count; ++i) {
        GVariantPtr item(g_variant_get_child_value(value, i));
        at = endOf(item.get(), at, largestArray);
      }
      return at;
    }
    case G_VARIANT_CLASS_MAYBE:  // not a D-Bus type; never sent
      break;
  }
  return at;
}

}  // namespace

WireSize wireSize(GVariant* value) {
  WireSize size;
  size.bytes = endOf(value, 0, size.largestArray);
  return size;
}

bool fitsInBusMessage(GVariant* body) {
  const WireSize size = wireSize(body);
  // The allowance stands for the header, which the measured body does not include.
  return size.largestArray <= kMaxBusArrayBytes &&
         size.bytes + kBusHeaderAllowance <= kMaxBusMessageBytes;
}

}  // namespace platform
