// The record's totals for the metrics: how many sleeps, what woke them, the suspends that
// failed, and how long each application held the machine while nobody was there. Counted over
// all that a store keeps and all it dropped, so that they outlast the host and the module, and
// only rise.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "history/summary.h"

namespace history {

// The causes a wake is counted under (those causeOf() gives); any other is counted as "other".
inline constexpr const char* kWakeSources[] = {"lid",   "power-button", "keyboard",   "usb",
                                               "timer", "network",      "ac-adapter", "other"};

// The counts of a summary, its wakes under every one of kWakeSources (0 where none).
FleetCounts fleetCounts(const Summary& summary);
// Adds `more` to `counts`, a wake source that is not one of kWakeSources counted as "other".
void addCounts(FleetCounts& counts, const FleetCounts& more);

// The counts of the store the recorder writes: what it keeps, read whole (not for a main loop),
// and what it dropped. Nothing when the history is turned off or there is no store; `last` when
// the store stays locked for `busyMilliseconds` or cannot be read now.
std::optional<FleetCounts> readFleetCounts(std::int64_t now, const std::optional<FleetCounts>& last,
                                           int busyMilliseconds = 2000);

}  // namespace history
