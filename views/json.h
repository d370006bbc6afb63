// Property-list values as JSON.
#pragma once

#include "platform/json/json.h"
#include "platform/values/plist_value.h"

namespace host {

// Strings become JSON strings, data a base64 string, dictionaries objects in key order, and a
// real that is not finite null.
platform::Json toJson(const platform::PlistValue& value);

}  // namespace host
