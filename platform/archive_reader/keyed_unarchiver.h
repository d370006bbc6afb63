// The keyed unarchiver: reads what platform/keyed_archive.h writes, and what other keyed
// archivers write for the same classes. Hosts and tests read archives; the module only writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/values/styled_text.h"

namespace platform {

// Reads a keyed archive (binary or XML) back into objects. Besides what `archivedData` writes,
// it reads the forms other archivers use: immutable classes, strings and data stored inline
// or as NSString/NSData objects, a single attributes dictionary, shared objects. Anything
// malformed or of a class it does not read gives nothing and says why in `whyNot`.
std::optional<ObjectValue> unarchiveObject(std::string_view bytes, std::string& whyNot);

}  // namespace platform
