// Durations as people write them on a command line: counts each with its unit, "90s", "30m",
// "2h", "1d", or a sum of them, "1h30m", "1d12h"; and as the views say them, "1 h 5 min".
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace platform {

enum class DurationFault {
  Empty,        // ""
  Signed,       // "-5m", "+5m"
  NoUnit,       // "90"
  NotDuration,  // "5x", "m", "3 d", "1.5h"
};

// The seconds that `text` names. Counts past `cap` seconds read as `cap + 1`, so that a caller
// refuses them without any sum overflowing; `cap` must be below LLONG_MAX / 86400.
std::variant<long long, DurationFault> parseDuration(std::string_view text, long long cap);

// How a length is said. Exactly: every unit down to the second, "1 h 30 min 5 s", for a length
// the user chose. To the minute: under a minute in seconds ("45 s"), else in minutes ("14 min"),
// hours and minutes ("1 h 5 min"), or from two days on in days and hours ("2 d 3 h"); the
// minutes rounded up for what is left (a countdown never says less time than there is), or to
// the nearest for a length gone by.
enum class DurationWords {
  Exact,
  MinutesUp,
  MinutesNearest,
};
std::string durationText(long long seconds, DurationWords words);

}  // namespace platform
