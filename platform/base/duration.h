// Durations as people write them on a command line: counts each with its unit, "90s", "30m",
// "2h", "1d", or a sum of them, "1h30m", "1d12h".
#pragma once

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

}  // namespace platform
