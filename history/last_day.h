// The history's "Last 24 hours", as the hosts' menus show it: the top three, worked out again
// once a minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"

namespace history {

inline constexpr const char* kLastDayTitle = "Last 24 hours";
inline constexpr const char* kOpenChartLabel = "Open the chart";
// The section is worked out again this often.
inline constexpr int kLastDayRefreshSeconds = 60;

// The top three of the last 24 hours before `now`, "Steam kept it awake 6 h 10 min"; none
// without a record. Fit for a main loop: a store that is locked is hardly waited for, and
// gives the lines it gave last.
std::vector<std::string> lastDayLines(std::int64_t now);

// Whether the user turned the history off: $XDG_CONFIG_HOME/lumox/no-history exists.
bool historyTurnedOff();

// Whether the user turned the recorder's notifications off: $XDG_CONFIG_HOME/lumox/
// no-notifications exists.
bool notificationsTurnedOff();

// The record from `since` to `until` in the user's store, as far as the last poll covers it;
// nothing without a store, or when it stays locked for `busyMilliseconds`.
std::optional<Record> readRecord(std::int64_t since, std::int64_t until, int busyMilliseconds);

}  // namespace history
