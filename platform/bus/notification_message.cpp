#include "platform/bus/notification_message.h"

#include <string>

#include "platform/base/bus_writer.h"
#include "platform/bus/variant_mapping.h"

namespace platform {
namespace {

// A container in a variant is two levels of D-Bus nesting (the variant and the array); dbus-daemon
// refuses a message nested past 64 of them.
constexpr int kMaxPlistDepth = 30;

bool writeVariant(BusWriter& w, const PlistValue& value, int depth);

bool writeDictionary(BusWriter& w, const PlistDictionary& dictionary, int depth) {
  const size_t lengthAt = w.beginArray(8);
  const size_t start = w.size();
  for (const auto& [key, item] : dictionary) {
    w.pad(8);  // each dict entry starts as a struct
    w.string(busSafeString(key));
    if (!writeVariant(w, item, depth)) return false;
  }
  w.endArray(lengthAt, start);
  return true;
}

bool writeVariant(BusWriter& w, const PlistValue& value, int depth) {
  switch (value.kind()) {
    case PlistValue::Kind::Boolean:
      w.signature("b");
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
      const size_t lengthAt = w.beginArray(1);
      const size_t start = w.size();
      w.bytes(data.data(), data.size());
      w.endArray(lengthAt, start);
      return true;
    }
    case PlistValue::Kind::Array: {
      if (depth >= kMaxPlistDepth) return false;
      w.signature("av");
      const size_t lengthAt = w.beginArray(1);
      const size_t start = w.size();
      for (const auto& item : *value.as<PlistArray>()) {
        if (!writeVariant(w, item, depth + 1)) return false;
      }
      w.endArray(lengthAt, start);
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
  constexpr uint8_t kSignal = 4, kProtocolVersion = 1;
  w.byte('l');
  w.byte(kSignal);
  w.byte(0);  // flags
  w.byte(kProtocolVersion);
  w.fixed(uint32_t{0});  // the body's length, once it is written
  w.fixed(serial);
  const size_t fieldsLengthAt = w.beginArray(8);
  const size_t fieldsStart = w.size();
  w.field(1, 'o', path);
  w.field(2, 's', interface);
  w.field(3, 's', member);
  w.field(8, 'g', "ssa{sv}");
  w.endArray(fieldsLengthAt, fieldsStart);
  w.pad(8);
  // The body's alignment counts from the message's start, which the header keeps at 8.
  const size_t bodyStart = w.size();
  w.string(busSafeString(name));
  w.string(busSafeString(object));
  if (!writeDictionary(w, userInfo, 0)) return std::nullopt;
  w.set32(4, static_cast<uint32_t>(w.size() - bodyStart));
  w.finish();
  return out;
}

}  // namespace platform
