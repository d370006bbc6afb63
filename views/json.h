// JSON text for property-list values, one line each.
#pragma once

#include <string>

#include "platform/values/plist_value.h"

namespace host {

// Strings become JSON strings, data a base64 string, dictionaries objects in key order.
std::string toJson(const platform::PlistValue& value);
std::string jsonString(const std::string& text);

}  // namespace host
