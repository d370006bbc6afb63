/*
 * Checks the two directions between text and seconds: platform::parseDuration gives a count or a
 * DurationFault, and platform::durationText words a count in one of three roundings. Both tests
 * walk a table with EXPECT, so one wrong row doesn't hide the next, and the streamed input tells
 * which it was.
 */
#include "platform/base/duration.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using platform::DurationFault;

TEST(Duration, CountsWithTheirUnitsAndTheirSums) {
  // A week, 604800 seconds. "7d" is exactly that and is kept, while "7d1s" and the 23-digit count
  // of days both give 604801.
  constexpr long long kCap = 7 * 86400;
  const std::pair<const char*, std::variant<long long, DurationFault>> cases[] = {
      {"90s", 90LL},
      {"30m", 1800LL},
      {"2h", 7200LL},
      {"1d", 86400LL},
      {"1h30m", 5400LL},
      {"30m1h", 5400LL},
      {"0s", 0LL},
      {"7d", kCap},
      {"7d1s", kCap + 1},                      // past the cap: cap + 1, for the caller to refuse
      {"99999999999999999999999d", kCap + 1},  // and never an overflow
      {"", DurationFault::Empty},
      {"-5m", DurationFault::Signed},
      {"+5m", DurationFault::Signed},
      {"90", DurationFault::NoUnit},
      {"1h30", DurationFault::NoUnit},
      {"5x", DurationFault::NotDuration},
      {"m", DurationFault::NotDuration},
      {"3 d", DurationFault::NotDuration},
      {"1.5h", DurationFault::NotDuration},
      {"1hh", DurationFault::NotDuration},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(platform::parseDuration(text, kCap), want) << text;
  }
}

}  // namespace

TEST(Duration, SaidExactlyOrToTheMinute) {
  using platform::DurationWords;
  // The columns part where seconds are left over: 89 s goes up to 2 min but is nearest to 1 min,
  // and 90 s, the half, goes to 2 min in both. Below a minute all three keep the seconds. The
  // rounded forms still count 47 hours as hours where the exact one says 1 d 23 h; at 51 hours all
  // three use days.
  const struct {
    long long seconds;
    const char *exact, *up, *nearest;
  } cases[] = {
      {0, "0 s", "0 s", "0 s"},
      {45, "45 s", "45 s", "45 s"},
      {60, "1 min", "1 min", "1 min"},
      {89, "1 min 29 s", "2 min", "1 min"},
      {90, "1 min 30 s", "2 min", "2 min"},
      {3600, "1 h", "1 h", "1 h"},
      {3601, "1 h 1 s", "1 h 1 min", "1 h"},
      {22200, "6 h 10 min", "6 h 10 min", "6 h 10 min"},
      {47 * 3600, "1 d 23 h", "47 h", "47 h"},
      {51 * 3600, "2 d 3 h", "2 d 3 h", "2 d 3 h"},
      {7 * 86400, "7 d", "7 d", "7 d"},
      {-5, "0 s", "0 s", "0 s"},  // a clock stepped back says nothing negative
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::durationText(c.seconds, DurationWords::Exact), c.exact) << c.seconds;
    EXPECT_EQ(platform::durationText(c.seconds, DurationWords::MinutesUp), c.up) << c.seconds;
    EXPECT_EQ(platform::durationText(c.seconds, DurationWords::MinutesNearest), c.nearest)
        << c.seconds;
  }
}
