// When a hold's time limit acts, on the two clocks it uses. The deadline is on CLOCK_BOOTTIME,
// which goes on while the machine is suspended: an hour's hold ends an hour after it was taken,
// however much of that hour the machine slept. The kill of a holder that has not let go by then
// is on CLOCK_MONOTONIC, which stops while suspended, so that a holder woken after its deadline
// has passed first has the time to let go itself. Plain arithmetic over readings of the clocks,
// which are passed in.
#pragma once

#include <chrono>

namespace keepawake {

// How long after its deadline, in time awake, a holder that has not let go is killed.
inline constexpr std::chrono::seconds kKillGrace{5};

// Both clocks read at one moment (since boot; CLOCK_BOOTTIME with suspended time included).
struct ClockReading {
  std::chrono::nanoseconds boot, monotonic;
};

ClockReading clocksNow();

struct LimitTimes {
  std::chrono::nanoseconds deadline;  // on CLOCK_BOOTTIME: let go (a stopped holder is woken)
  std::chrono::nanoseconds kill;      // on CLOCK_MONOTONIC: a holder still there is killed
};

// The times of a limit of `seconds` taken at `taken`, each on its own clock.
LimitTimes limitTimes(const ClockReading& taken, long long seconds);

}  // namespace keepawake
