/*
 * Turns a limit in seconds into two times, each counted from its own clock's reading.
 */
#include "keepawake/deadline.h"

#include <time.h>

namespace keepawake {
namespace {

std::chrono::nanoseconds read(clockid_t clock) {
  timespec now = {};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ClockReading clocksNow() {
  return {read(CLOCK_BOOTTIME), read(CLOCK_MONOTONIC)};
}

LimitTimes limitTimes(const ClockReading& taken, long long seconds) {
  const std::chrono::seconds limit(seconds);
  // Boot 100 s, monotonic 60 s and a limit of 30 give 130 and 95.
  return {taken.boot + limit, taken.monotonic + limit + kKillGrace};
}

}  // namespace keepawake
