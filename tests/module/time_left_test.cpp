/*
 * Checks how the seconds until sleep and the idle time are worked out from the timer settings, the
 * measured idle time and the flags that hold sleep off. The first test covers the bare subtraction
 * in secondsLeft; the other two build a settings dictionary, pass idle sources as callbacks and
 * read the numbers that addTimeLeft and addIdleTime put in a response. An empty optional stands
 * for an unknown input or for a key that must be absent.
 */
#include "module/time_left.h"

#include <gtest/gtest.h>

#include "platform/desktop/power_keys.h"

namespace {

using std::chrono::milliseconds;
using Idle = std::optional<milliseconds>;

// The counts-from entry goes in together with the system timer, so settings without that timer say
// nothing of where it counts from.
platform::PlistValue settings(std::optional<int64_t> system, std::optional<int64_t> display,
                              const char* countsFrom = platform::kCountsFromIdleTime) {
  platform::PlistDictionary d;
  if (system) {
    d.set(platform::kSystemSleepSecondsEntry, *system);
    d.set(platform::kSystemSleepCountsFromEntry, countsFrom);
  }
  if (display) d.set(platform::kDisplaySleepSecondsEntry, *display);
  return platform::PlistValue(d);
}

}  // namespace

TEST(TimeLeft, TheTimerLessTheIdleTime) {
  // 360,999 ms count as 360 s, so 1200 leaves 840. A timer of 0 is off and gives no value, while
  // an idle time past the timer gives 0. A result beyond int32, as from 2^40, stops at INT32_MAX.
  const struct {
    std::optional<int64_t> timer;
    Idle idle;
    bool prevented;
    std::optional<int32_t> left;
  } cases[] = {
      {1200, milliseconds(0), false, 1200},
      {1200, milliseconds(360'999), false, 840},  // whole seconds of idle count
      {1200, milliseconds(1'200'000), false, 0},
      {1200, milliseconds(5'000'000), false, 0},   // never below 0
      {0, milliseconds(10), false, std::nullopt},  // off: it will not happen
      {std::nullopt, milliseconds(10), false, std::nullopt},
      {1200, std::nullopt, false, std::nullopt},  // idle time unknown: no guess
      {1200, milliseconds(10), true, std::nullopt},
      {int64_t{1} << 40, milliseconds(0), false, INT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module::secondsLeft(c.timer, c.idle, c.prevented), c.left)
        << (c.timer ? *c.timer : -1) << " " << (c.idle ? c.idle->count() : -1);
  }
}

TEST(TimeLeft, EachKeyByItsTimerItsIdleCountAndItsFlags) {
  // With 60 s idle, timers of 1200 and 300 leave 1140 and 240. The display flag removes both
  // values, the system flag the system's alone. Where the timer counts from the idle hint, 1800
  // less 600 leaves 1200 and the session is not asked.
  const struct {
    const char* what;
    std::optional<platform::PlistValue> settings;
    Idle session, sinceHint;
    bool systemFlag, displayFlag;
    std::optional<int32_t> system, display;
    // How often each source is asked: not at all when no value can come of it, and once when both
    // timers use the same idle time.
    int sessionAsks, hintAsks;
  } cases[] = {
      {"both", settings(1200, 300), milliseconds(60'000), {}, false, false, 1140, 240, 1, 0},
      {"display held awake: neither",
       settings(1200, 300),
       milliseconds(60'000),
       {},
       false,
       true,
       {},
       {},
       0,
       0},
      {"sleep held off: the display still",
       settings(1200, 300),
       milliseconds(60'000),
       {},
       true,
       false,
       {},
       240,
       1,
       0},
      {"logind's timer counts from the idle hint",
       settings(1800, std::nullopt, platform::kCountsFromIdleHint),
       {},
       milliseconds(600'000),
       false,
       false,
       1200,
       {},
       0,
       1},
      {"logind's hint off",
       settings(1800, std::nullopt, platform::kCountsFromIdleHint),
       {},
       {},
       false,
       false,
       {},
       {},
       0,
       1},
      {"no idle time", settings(1200, 300), {}, {}, false, false, {}, {}, 1, 0},
      {"timers off", settings(0, 0), milliseconds(1), {}, false, false, {}, {}, 0, 0},
      {"no settings", std::nullopt, milliseconds(1), {}, false, false, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    int sessionAsks = 0, hintAsks = 0;
    // The order matters: the session's idle time is the first member, the time since the idle hint
    // the second.
    const module::IdleSources sources{[&] {
                                        ++sessionAsks;
                                        return c.session;
                                      },
                                      [&] {
                                        ++hintAsks;
                                        return c.sinceHint;
                                      }};
    platform::PlistDictionary response;
    module::addTimeLeft(response, c.settings, sources, c.systemFlag, c.displayFlag);
    // A value stored as anything but int32 reads as missing here, so an expected number checks the
    // stored type as well.
    const auto value = [&](const char* key) -> std::optional<int32_t> {
      const auto* v = response.find(key);
      return v && v->as<int32_t>() ? std::optional<int32_t>(*v->as<int32_t>()) : std::nullopt;
    };
    EXPECT_EQ(value("systemSleepIn"), c.system) << c.what;
    EXPECT_EQ(value("displaySleepIn"), c.display) << c.what;
    EXPECT_EQ(sessionAsks, c.sessionAsks) << c.what;  // asked once at most, and only when needed
    EXPECT_EQ(hintAsks, c.hintAsks) << c.what;
  }
}

TEST(TimeLeft, TheIdleTimeAsTheSystemTimerCountsIt) {
  // Settings that count from the idle hint take 90 s from it and ignore the session's 5 s. In the
  // opposite case an unknown session time is not replaced by the hint, and the key stays out.
  // Milliseconds are cut to whole seconds, 61,999 to 61, and a negative time becomes 0.
  const struct {
    const char* what;
    std::optional<platform::PlistValue> settings;
    Idle session, sinceHint;
    std::optional<int32_t> idle;
  } cases[] = {
      {"the session's", settings(1200, 300), milliseconds(61'999), {}, 61},
      {"logind's idle hint where the timer counts from it",
       settings(1800, std::nullopt, platform::kCountsFromIdleHint), milliseconds(5'000),
       milliseconds(90'000), 90},
      {"whatever holds it awake, and with no timer at all",
       std::nullopt,
       milliseconds(7'000),
       {},
       7},
      {"not known: left out", settings(1200, 300), {}, milliseconds(1), std::nullopt},
      {"never negative", settings(1200, 300), milliseconds(-5), {}, 0},
  };
  for (const auto& c : cases) {
    const module::IdleSources sources{[&] { return c.session; }, [&] { return c.sinceHint; }};
    platform::PlistDictionary response;
    module::addIdleTime(response, c.settings, sources);
    const auto* value = response.find("idleSeconds");
    EXPECT_EQ(value && value->as<int32_t>() ? std::optional(*value->as<int32_t>()) : std::nullopt,
              c.idle)
        << c.what;
  }
}
