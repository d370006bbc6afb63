#include "views/json.h"

#include <glib.h>

#include <cmath>
#include <cstdio>

#include "platform/bus/variant_mapping.h"

namespace host {

std::string jsonString(const std::string& raw) {
  const std::string text = platform::busSafeString(raw);
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string toJson(const platform::PlistValue& value) {
  using Kind = platform::PlistValue::Kind;
  switch (value.kind()) {
    case Kind::Boolean:
      return *value.as<bool>() ? "true" : "false";
    case Kind::Int32:
      return std::to_string(*value.as<int32_t>());
    case Kind::Int64:
      return std::to_string(*value.as<int64_t>());
    case Kind::Real: {
      const double d = *value.as<double>();
      if (!std::isfinite(d)) return "null";
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", d);
      return number;
    }
    case Kind::String:
      return jsonString(*value.as<std::string>());
    case Kind::Data: {
      const auto& data = *value.as<platform::PlistData>();
      const platform::GCharPtr encoded(g_base64_encode(data.data(), data.size()));
      return '"' + std::string(encoded.get()) + '"';
    }
    case Kind::Array: {
      std::string out = "[";
      for (const auto& item : *value.as<platform::PlistArray>()) {
        if (out.size() > 1) out += ',';
        out += toJson(item);
      }
      return out + "]";
    }
    case Kind::Dictionary: {
      std::string out = "{";
      for (const auto& [key, item] : *value.as<platform::PlistDictionary>()) {
        if (out.size() > 1) out += ',';
        out += jsonString(key) + ':' + toJson(item);
      }
      return out + "}";
    }
  }
  return "null";
}

}  // namespace host
