// The record's totals for the metrics: how many sleeps, what woke them, the suspends that
// failed, and how long each application held the machine while nobody was there. Counted over
// all that a store keeps, so that they outlast the host and the module, and fall only when the
// recorder drops old records.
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

struct FleetCounts {
  std::int64_t sleeps = 0;
  // The sleeps whose wake is known, by its source: every one of kWakeSources, 0 where none.
  std::map<std::string, std::int64_t> wakes;
  std::int64_t failedSuspends = 0;
  // The seconds each application and kind held the machine after the system timer ran out
  // while nobody was there; the overlapping spans of one application and kind counted once.
  std::map<std::pair<std::string, Kind>, std::int64_t> heldWhileAway;
  bool operator==(const FleetCounts&) const = default;
};

FleetCounts fleetCounts(const Summary& summary);

// The counts of the store the recorder writes, read as the menus read their last day: a lock
// is hardly waited for, so it is fit for a main loop. Nothing when the history is turned off or
// there is no store; `last` when the store cannot be read now.
std::optional<FleetCounts> readFleetCounts(std::int64_t now,
                                           const std::optional<FleetCounts>& last);

}  // namespace history
