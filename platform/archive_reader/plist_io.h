// Reading property lists (XML or binary) from memory and files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/plist_value.h"

namespace platform {

// Parses an XML or binary property list. Dates and UID references have no PlistValue and make
// the list unreadable; so does anything malformed.
std::optional<PlistValue> parsePropertyList(std::string_view bytes);
std::optional<PlistValue> readPropertyListFile(const std::string& path);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace platform
