// Property-list values on D-Bus: a{sv} dictionaries with b, i, x, d, s, ay, av and a{sv} values.
#pragma once

#include <glib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dbus/bus_wire.h"
#include "platform/glib/handles.h"
#include "platform/values/plist_value.h"

namespace platform {

// The D-Bus form of a value. D-Bus strings are UTF-8 without NUL, and readers built on sd-bus
// refuse noncharacters: a NUL byte, each byte of an invalid sequence and each noncharacter in
// a string is sent as U+FFFD, so the value still goes out whole.
GVariantPtr toVariant(const PlistValue& value);
GVariantPtr toVariant(const PlistDictionary& dictionary);

// A size that `toVariant(dictionary)` never passes on the wire, wherever it stands in a message,
// found without converting anything: far below the bus's limits, a notification needs no exact
// measure.
size_t wireSizeBound(const PlistDictionary& dictionary);

// The value that a D-Bus value stands for. Besides the types `toVariant` writes it takes the
// other integer types, object paths and signatures, typed arrays and string-keyed dictionaries,
// so hosts in any language can speak to it. Nothing for handles, non-string dictionary keys,
// 64-bit unsigned values past INT64_MAX, or nesting deeper than 64 levels.
std::optional<PlistValue> fromVariant(GVariant* variant);

}  // namespace platform
