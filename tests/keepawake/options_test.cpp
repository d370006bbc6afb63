#include "keepawake/options.h"

#include <gtest/gtest.h>

#include "keepawake/plan.h"
#include "platform/base/duration.h"

namespace keepawake {
namespace {

TEST(KeepAwakeDuration, ReadsUnitsAndTheirSums) {
  const std::pair<const char*, long long> cases[] = {{"90s", 90},
                                                     {"30m", 1800},
                                                     {"2h", 7200},
                                                     {"1h30m", 5400},
                                                     {"1d", 86400},
                                                     {"7d", kLongestSeconds},
                                                     {"6d23h59m60s", kLongestSeconds},
                                                     {"007s", 7}};
  for (const auto& [text, seconds] : cases) {
    const auto parsed = parseDuration(text);
    ASSERT_TRUE(std::holds_alternative<long long>(parsed)) << text;
    EXPECT_EQ(std::get<long long>(parsed), seconds) << text;
  }
}

TEST(KeepAwakeDuration, RefusesWhatIsNoTimeLimit) {
  const char* cases[] = {"",
                         "0s",
                         "0h0m",
                         "-1m",
                         "7d1s",
                         "604801s",
                         "9223372036854775807s",
                         "99999999999999999999999d",
                         "90",
                         "1.5h",
                         "1h30",
                         "h",
                         "1 h",
                         "1H"};
  for (const char* text : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseDuration(text))) << text;
  }
}

TEST(KeepAwakeArguments, TheCommandIsEverythingAfterTheDashes) {
  const auto parsed = parseArguments({"--display", "2h", "--", "make", "--display", "-j5"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& options = std::get<Options>(parsed);
  EXPECT_TRUE(options.display);
  EXPECT_EQ(options.seconds, 7200);
  EXPECT_EQ(options.command, (std::vector<std::string>{"make", "--display", "-j5"}));
}

TEST(KeepAwakeReason, SaysForHowLongAndForWhat) {
  Options options;
  EXPECT_EQ(reasonText(options), "Kept awake by you");
  options.seconds = 3600;
  EXPECT_EQ(reasonText(options), "Kept awake for 1 h by you");
  options.seconds = 90;
  options.command = {"/usr/bin/make", "all"};
  EXPECT_EQ(reasonText(options), "Kept awake for 1 min 30 s by you while make runs");
  EXPECT_EQ(platform::durationText(kLongestSeconds, platform::DurationWords::Exact), "7 d");
  EXPECT_EQ(platform::durationText(2 * 3600 + 5 * 60, platform::DurationWords::Exact), "2 h 5 min");
  EXPECT_TRUE(isOwnHold("Lumox", reasonText(options)));
  EXPECT_FALSE(isOwnHold("Lumox", "Downloading"));
  EXPECT_FALSE(isOwnHold("Steam", "Kept awake for 1 h by you"));
}

TEST(KeepAwakePlan, TheDesktopsOwnInterface) {
  const Plan gnome = choosePlan(true, true, true);
  EXPECT_TRUE(gnome.gnomeSession);
  EXPECT_EQ(gnome.gnomeFlags, kGnomeSuspend | kGnomeIdle);
  EXPECT_TRUE(gnome.logindWhat.empty());
  EXPECT_FALSE(gnome.screenSaver);
  EXPECT_EQ(choosePlan(true, false, false).gnomeFlags, kGnomeSuspend);

  const Plan kde = choosePlan(false, true, true);
  EXPECT_EQ(kde.logindWhat, "sleep:idle");
  EXPECT_TRUE(kde.screenSaver);
  const Plan systemOnly = choosePlan(false, true, false);
  EXPECT_EQ(systemOnly.logindWhat, "sleep");
  EXPECT_FALSE(systemOnly.screenSaver);  // the display may still turn off
  EXPECT_FALSE(choosePlan(false, false, true).screenSaver);
}

}  // namespace
}  // namespace keepawake
