// What the GNOME session manager answered of its inhibitors on earlier polls, kept from one
// run of the collector to the next. gnome-session makes an inhibitor whole and never changes
// it, and while it runs it gives no second inhibitor the path of a first (its paths count up).
// So answers kept under the bus's id, the manager's unique name on that bus and the path stand
// for asking that inhibitor again: each poll still asks the manager which inhibitors it holds,
// and only a new one is asked for its application, reason and flags.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace collector {

struct KnownInhibitor {
  std::string appId, reason;
  uint64_t flags = 0;
  bool operator==(const KnownInhibitor&) const = default;
};

struct KnownInhibitors {
  std::string busId;    // the session bus's id (its GUID)
  std::string manager;  // the unique name of the session manager that answered on it
  std::map<std::string, KnownInhibitor> byPath;
  bool operator==(const KnownInhibitors&) const = default;
};

// As the file holds them, and back: nothing for text that `encodeKnownInhibitors` did not
// write whole (damaged or cut short, or from another version).
std::string encodeKnownInhibitors(const KnownInhibitors& known);
std::optional<KnownInhibitors> decodeKnownInhibitors(std::string_view text);

// "lumox/gnome-inhibitors" in $XDG_RUNTIME_DIR, the user's own folder that the session's end
// clears; nothing when it is unset or not an absolute path, and then nothing is kept.
std::optional<std::string> knownInhibitorsFile();
// Nothing when the file is missing, is not a regular file or does not decode.
std::optional<KnownInhibitors> readKnownInhibitors(const std::string& file);
// Whole or not at all: written beside the file and renamed over it, its folder made (for the
// user alone) where it is missing. False when that failed; the next run then asks again.
bool writeKnownInhibitors(const std::string& file, const KnownInhibitors& known);

}  // namespace collector
