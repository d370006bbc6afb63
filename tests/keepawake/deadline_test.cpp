#include "keepawake/deadline.h"

#include <gtest/gtest.h>

namespace keepawake {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// The two clocks as the kernel runs them: both go on while the machine is awake, only
// CLOCK_BOOTTIME while it is suspended.
struct FakeClocks {
  ClockReading now{hours(5), hours(4)};  // it has slept an hour since boot already
  void awake(nanoseconds time) {
    now.boot += time;
    now.monotonic += time;
  }
  void suspended(nanoseconds time) { now.boot += time; }
};

TEST(KeepAwakeDeadline, EachTimeIsOnItsOwnClock) {
  const LimitTimes times = limitTimes(FakeClocks().now, 3600);
  EXPECT_EQ(times.deadline, hours(6));
  EXPECT_EQ(times.kill, hours(5) + kKillGrace);
}

TEST(KeepAwakeDeadline, ASuspendCountsTowardsTheDeadlineAndGivesTheHolderItsGraceOnWaking) {
  struct Case {
    const char* what;
    nanoseconds awake, suspended;
    bool over, killed;
  } cases[] = {
      {"half the time awake", minutes(30), {}, false, false},
      {"half the time awake, half suspended", minutes(30), minutes(30), true, false},
      {"a short while awake, the night suspended", minutes(5), hours(10), true, false},
      {"the whole time awake", hours(1), {}, true, false},
      {"awake past the grace, never let go", hours(1) + kKillGrace, {}, true, true},
      {"suspended, then awake the whole time and past the grace", hours(1) + kKillGrace, hours(2),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClocks clocks;
    const LimitTimes times = limitTimes(clocks.now, 3600);
    clocks.suspended(c.suspended);
    clocks.awake(c.awake);
    EXPECT_EQ(clocks.now.boot >= times.deadline, c.over);
    EXPECT_EQ(clocks.now.monotonic >= times.kill, c.killed);
  }
}

}  // namespace
}  // namespace keepawake
