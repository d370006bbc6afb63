// One process a session for a role, found through a bus name that it owns.
#pragma once

#include <gio/gio.h>

#include <string>

namespace platform {

// Asks the bus for `name` without queueing for it: true when `bus` now owns it (or did
// already), false at once when another connection does, or when the bus gives no answer within
// `timeoutMs` (then `whyNot`, when given, tells why).
bool ownBusNameAlone(GDBusConnection* bus, const char* name, int timeoutMs,
                     std::string* whyNot = nullptr);

}  // namespace platform
