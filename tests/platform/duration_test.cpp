#include "platform/base/duration.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using platform::DurationFault;

TEST(Duration, CountsWithTheirUnitsAndTheirSums) {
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
