// A notification's signal as D-Bus bytes, written straight from its property list: the same
// message that GDBus makes of `toVariant` (same header fields, same body, little-endian), at a
// fraction of the work, for a connection that writes on the posting thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/plist_value.h"

namespace platform {

// The broadcast signal (path, interface, member) with body (s name, s object, a{sv} userInfo),
// its strings made bus-safe as `toVariant` makes them; nothing when `userInfo` nests deeper
// than a D-Bus message can carry.
std::optional<std::string> notificationSignal(uint32_t serial, const char* path,
                                              const char* interface, const char* member,
                                              const std::string& name, const std::string& object,
                                              const PlistDictionary& userInfo);

}  // namespace platform
