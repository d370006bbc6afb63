/*
 * Serializes a signal into one D-Bus message, walking a property list recursively and writing each
 * value as a variant. Lengths are set only once the bytes they cover are written, so inner
 * containers are closed before outer ones and the body last. When a value can't be written,
 * writeVariant returns false, which is passed up the recursion until notificationSignal gives up
 * the half-written message and returns nothing.
 */
#include "platform/dbus/notification_message.h"

#include <string>

#include "platform/dbus/bus_wire.h"
#include "platform/dbus/bus_writer.h"

namespace platform {
namespace {

// A container in a variant is two levels of D-Bus nesting (the variant and the array); dbus-daemon
// refuses a message nested past 64 of them.
constexpr int kMaxPlistDepth = 30;

bool writeVariant(BusWriter& w, const PlistValue& value, int depth);

bool writeDictionary(BusWriter& w, const PlistDictionary& dictionary, int depth) {
  // The alignment of 8 pads even an empty dictionary, and the length set at the end leaves that
  // padding out.
  const auto entries = w.beginArray(8);
  for (const auto& [key, item] : dictionary) {
    w.pad(8);  // each dict entry starts as a struct
    w.string(busSafeString(key));
    if (!writeVariant(w, item, depth)) return false;
  }
  w.endArray(entries);
  return true;
}

bool writeVariant(BusWriter& w, const PlistValue& value, int depth) {
  switch (value.kind()) {
    case PlistValue::Kind::Boolean:
      w.signature("b");
      // A D-Bus boolean takes four bytes on the wire, so the bool is widened before it is written.
      w.fixed(static_cast<uint32_t>(*value.as<bool>() ? 1 : 0));
      return true;
    case PlistValue::Kind::Int32:
      w.signature("i");
      w.fixed(*value.as<int32_t>());
      return true;
    case PlistValue::Kind::Int64:
      w.signature("x");
      w.fixed(*value.as<int64_t>());
      return true;
    case PlistValue::Kind::Real:
      w.signature("d");
      w.fixed(*value.as<double>());
      return true;
    case PlistValue::Kind::String:
      w.signature("s");
      w.string(busSafeString(*value.as<std::string>()));
      return true;
    case PlistValue::Kind::Data: {
      w.signature("ay");
      const PlistData& data = *value.as<PlistData>();
      const auto bytes = w.beginArray(1);
      w.bytes(data.data(), data.size());
      w.endArray(bytes);
      return true;
    }
    case PlistValue::Kind::Array: {
      // Values directly in userInfo have depth 0, so 30 containers may nest below it and the 31st
      // is refused.
      if (depth >= kMaxPlistDepth) return false;
      w.signature("av");
      // Variants have alignment 1: each starts right after the one before, with its signature.
      const auto items = w.beginArray(1);
      for (const auto& item : *value.as<PlistArray>()) {
        if (!writeVariant(w, item, depth + 1)) return false;
      }
      w.endArray(items);
      return true;
    }
    case PlistValue::Kind::Dictionary:
      if (depth >= kMaxPlistDepth) return false;
      w.signature("a{sv}");
      return writeDictionary(w, *value.as<PlistDictionary>(), depth + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> notificationSignal(uint32_t serial, const char* path,
                                              const char* interface, const char* member,
                                              const std::string& name, const std::string& object,
                                              const PlistDictionary& userInfo) {
  std::string out;
  BusWriter w(out);
  constexpr uint8_t kSignal = 4;
  const auto fields = w.beginMessage(kSignal, 0, serial);
  w.field(1, 'o', path);
  w.field(2, 's', interface);
  w.field(3, 's', member);
  // Must match what is written after beginBody, in number, order and type.
  w.field(8, 'g', "ssa{sv}");
  const size_t body = w.beginBody(fields);
  w.string(busSafeString(name));
  w.string(busSafeString(object));
  if (!writeDictionary(w, userInfo, 0)) return std::nullopt;
  w.endBody(body);
  // Cuts off the room grown ahead before the string is returned; the writer's destructor would run
  // only after the result is made.
  w.finish();
  return out;
}

}  // namespace platform
