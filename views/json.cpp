/*
 * Turns a property-list value into its JSON counterpart by recursion: scalars map directly, and
 * arrays and dictionaries convert each item through the same function.
 */
#include "views/json.h"

#include <glib.h>

#include <cmath>

#include "platform/glib/handles.h"

namespace host {

platform::Json toJson(const platform::PlistValue& value) {
  using Kind = platform::PlistValue::Kind;
  switch (value.kind()) {
    case Kind::Boolean:
      return *value.as<bool>();
    case Kind::Int32:
      return *value.as<int32_t>();
    case Kind::Int64:
      return *value.as<int64_t>();
    case Kind::Real: {
      const double d = *value.as<double>();
      // JSON has no NaN or infinity, so a real of that kind becomes null.
      return std::isfinite(d) ? platform::Json(d) : platform::Json(nullptr);
    }
    case Kind::String:
      return *value.as<std::string>();
    case Kind::Data: {
      const auto& data = *value.as<platform::PlistData>();
      // g_base64_encode returns memory the caller must free; the handle holds it until the
      // std::string copy is made.
      const platform::GCharPtr encoded(g_base64_encode(data.data(), data.size()));
      return std::string(encoded.get());
    }
    case Kind::Array: {
      platform::Json array = platform::Json::array();
      for (const auto& item : *value.as<platform::PlistArray>()) array.push_back(toJson(item));
      return array;
    }
    case Kind::Dictionary: {
      platform::Json object = platform::Json::object();
      for (const auto& [key, item] : *value.as<platform::PlistDictionary>()) {
        object[key] = toJson(item);
      }
      return object;
    }
  }
  // Reached only by a kind outside the cases above, as each of them returns.
  return nullptr;
}

}  // namespace host
