#include "platform/bus/notification_message.h"

#include <cstring>
#include <string_view>

#include "platform/bus/variant_mapping.h"

namespace platform {
namespace {

// A container in a variant is two levels of D-Bus nesting (the variant and the array); dbus-daemon
// refuses a message nested past 64 of them.
constexpr int kMaxPlistDepth = 30;

class Writer {
 public:
  std::string out;

  void pad(size_t alignment) { out.resize((out.size() + alignment - 1) / alignment * alignment); }
  void byte(uint8_t value) { out.push_back(static_cast<char>(value)); }
  template <typename T>
  void fixed(T value) {
    pad(sizeof(T));
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // little-endian hosts only: the header says 'l'
    out.append(bytes, sizeof(T));
  }
  void string(std::string_view text) {
    fixed(static_cast<uint32_t>(text.size()));
    out.append(text);
    out.push_back('\0');
  }
  void signature(std::string_view text) {
    byte(static_cast<uint8_t>(text.size()));
    out.append(text);
    out.push_back('\0');
  }
  // An array's length goes before its padding and elements: written once they are.
  size_t beginArray(size_t elementAlignment) {
    fixed(uint32_t{0});
    const size_t lengthAt = out.size() - 4;
    pad(elementAlignment);
    return lengthAt;
  }
  void endArray(size_t lengthAt, size_t elementsStart) {
    const auto length = static_cast<uint32_t>(out.size() - elementsStart);
    std::memcpy(&out[lengthAt], &length, sizeof length);
  }

  bool dictionary(const PlistDictionary& dictionary, int depth) {
    const size_t lengthAt = beginArray(8);
    const size_t start = out.size();
    for (const auto& [key, item] : dictionary) {
      pad(8);  // each dict entry starts as a struct
      string(busSafeString(key));
      if (!variant(item, depth)) return false;
    }
    endArray(lengthAt, start);
    return true;
  }

  bool variant(const PlistValue& value, int depth) {
    switch (value.kind()) {
      case PlistValue::Kind::Boolean:
        signature("b");
        fixed(static_cast<uint32_t>(*value.as<bool>() ? 1 : 0));
        return true;
      case PlistValue::Kind::Int32:
        signature("i");
        fixed(*value.as<int32_t>());
        return true;
      case PlistValue::Kind::Int64:
        signature("x");
        fixed(*value.as<int64_t>());
        return true;
      case PlistValue::Kind::Real:
        signature("d");
        fixed(*value.as<double>());
        return true;
      case PlistValue::Kind::String:
        signature("s");
        string(busSafeString(*value.as<std::string>()));
        return true;
      case PlistValue::Kind::Data: {
        signature("ay");
        const PlistData& data = *value.as<PlistData>();
        const size_t lengthAt = beginArray(1);
        const size_t start = out.size();
        out.append(reinterpret_cast<const char*>(data.data()), data.size());
        endArray(lengthAt, start);
        return true;
      }
      case PlistValue::Kind::Array: {
        if (depth >= kMaxPlistDepth) return false;
        signature("av");
        const size_t lengthAt = beginArray(1);
        const size_t start = out.size();
        for (const auto& item : *value.as<PlistArray>()) {
          if (!variant(item, depth + 1)) return false;
        }
        endArray(lengthAt, start);
        return true;
      }
      case PlistValue::Kind::Dictionary:
        if (depth >= kMaxPlistDepth) return false;
        signature("a{sv}");
        return dictionary(*value.as<PlistDictionary>(), depth + 1);
    }
    return false;
  }

  // One header field: a struct (y code, v value).
  void field(uint8_t code, const char* type, std::string_view value) {
    pad(8);
    byte(code);
    signature(type);
    if (type[0] == 'g') {
      signature(value);
    } else {
      string(value);
    }
  }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer marks its messages 'l'");

}  // namespace

std::optional<std::string> notificationSignal(uint32_t serial, const char* path,
                                              const char* interface, const char* member,
                                              const std::string& name, const std::string& object,
                                              const PlistDictionary& userInfo) {
  Writer w;
  constexpr uint8_t kSignal = 4, kProtocolVersion = 1;
  w.byte('l');
  w.byte(kSignal);
  w.byte(0);  // flags
  w.byte(kProtocolVersion);
  w.fixed(uint32_t{0});  // the body's length, once it is written
  w.fixed(serial);
  const size_t fieldsLengthAt = w.beginArray(8);
  const size_t fieldsStart = w.out.size();
  w.field(1, "o", path);
  w.field(2, "s", interface);
  w.field(3, "s", member);
  w.field(8, "g", "ssa{sv}");
  w.endArray(fieldsLengthAt, fieldsStart);
  w.pad(8);
  // The body's alignment counts from the message's start, which the header keeps at 8.
  const size_t bodyStart = w.out.size();
  w.string(busSafeString(name));
  w.string(busSafeString(object));
  if (!w.dictionary(userInfo, 0)) return std::nullopt;
  const auto bodyLength = static_cast<uint32_t>(w.out.size() - bodyStart);
  std::memcpy(&w.out[4], &bodyLength, sizeof bodyLength);
  return std::move(w.out);
}

}  // namespace platform
