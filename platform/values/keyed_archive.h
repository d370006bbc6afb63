// The keyed archiver: object graphs of arrays, dictionaries, strings and styled text as a
// binary property list in the object layout that the platform's keyed archiver writes, so a
// host that unarchives it with the platform's own keyed unarchiver gets the same objects back.
// The reader is platform/keyed_unarchiver.h.
#pragma once

#include <optional>
#include <string>

#include "platform/values/plist_value.h"
#include "platform/values/styled_text.h"

namespace platform {

// The archive of `root`: arrays as NSMutableArray, dictionaries as NSMutableDictionary,
// strings inline, styled text as NSMutableAttributedString with its fonts as NSFont. A NUL in
// any text is written as U+FFFD, which keeps every run length; nothing when no archive can be
// written.
std::optional<PlistData> archivedData(const ObjectValue& root);
// The same for an array root, without copying the array into an ObjectValue first.
std::optional<PlistData> archivedData(const ObjectArray& root);

}  // namespace platform
