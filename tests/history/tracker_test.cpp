#include "history/tracker.h"

#include <gtest/gtest.h>

#include "holders_fixture.h"

namespace {

using history::Change;
using history::Holder;
using history::Kind;
using history::Period;
using Type = Change::Type;

using history_test::kSteam;
using history_test::kVideos;

history::Poll poll(std::int64_t wall, std::int64_t steady, std::vector<Holder> holders = {},
                   std::optional<int> idle = std::nullopt,
                   std::optional<int> timer = std::nullopt) {
  return {wall, steady, std::move(holders), idle, timer};
}

Change holders(std::int64_t at, std::vector<Holder> list) {
  return {Type::Holders, at, std::move(list), Period::Unknown, 0};
}
Change opens(Period period, std::int64_t at, int timer = 0) {
  return {Type::Open, at, {}, period, timer};
}
Change closes(Period period, std::int64_t at) {
  return {Type::Close, at, {}, period, 0};
}

TEST(Tracker, APollWritesOnlyWhatChanged) {
  history::Tracker tracker;
  EXPECT_EQ(tracker.poll(poll(1000, 10, {kVideos, kSteam})),
            (std::vector{holders(1000, {kSteam, kVideos})}));  // sorted
  EXPECT_TRUE(tracker.poll(poll(1005, 15, {kSteam, kVideos})).empty());
  EXPECT_TRUE(tracker.poll(poll(1010, 20, {kSteam, kVideos, kSteam})).empty());  // once each
  EXPECT_EQ(tracker.poll(poll(1015, 25, {kSteam})), (std::vector{holders(1015, {kSteam})}));
  Holder updating = kSteam;
  updating.reason = "Updating";
  EXPECT_EQ(tracker.poll(poll(1020, 30, {updating})), (std::vector{holders(1020, {updating})}));
}

TEST(Tracker, WhatADeadRecorderLeftOpenEndsAtItsLastPoll) {
  history::Tracker tracker;
  const history::LeftOpen left{true, {Period::Away}, 1100, 1000};
  EXPECT_EQ(tracker.resume(left), (std::vector{holders(1100, {}), closes(Period::Away, 1100),
                                               opens(Period::Unknown, 1100)}));
  EXPECT_EQ(tracker.poll(poll(1300, 5, {kSteam})),
            (std::vector{closes(Period::Unknown, 1300), holders(1300, {kSteam})}));
  // A record without a mark ends at its last change; an unknown left open goes on.
  history::Tracker other;
  EXPECT_EQ(other.resume({false, {Period::Unknown}, std::nullopt, 900}), std::vector<Change>{});
  EXPECT_EQ(other.poll(poll(1300, 5)), (std::vector{closes(Period::Unknown, 1300)}));
  // A new store: nothing to end.
  EXPECT_TRUE(history::Tracker().resume({}).empty());
}

TEST(Tracker, ClockStepsMakeNoSpanNegativeOrEndless) {
  history::Tracker back;
  back.poll(poll(1000, 10, {kSteam}));
  // Stepped back an hour: the record never goes back, and no change of the hour the clock
  // repeats lands on the record's last moment in place of another; nothing is known from
  // there until the clock has passed it again.
  EXPECT_EQ(back.poll(poll(1000 - 3600, 15, {kVideos})),
            (std::vector{holders(1000, {}), opens(Period::Unknown, 1000)}));
  EXPECT_TRUE(back.poll(poll(1000 - 1800, 1815, {kSteam})).empty());
  EXPECT_TRUE(back.poll(poll(1000 - 60, 3555, {kVideos})).empty());
  EXPECT_EQ(back.poll(poll(1005, 3620, {kVideos})),
            (std::vector{closes(Period::Unknown, 1005), holders(1005, {kVideos})}));
  // Back by less than the slack: counted from the last change, never before it.
  history::Tracker little;
  little.poll(poll(1000, 10, {kSteam}));
  EXPECT_EQ(little.poll(poll(990, 15, {kVideos})), (std::vector{holders(1000, {kVideos})}));
  // A recorder begun with the clock behind what the last one recorded waits for it alike.
  history::Tracker behind;
  behind.resume({true, {}, 5000, 4000});
  EXPECT_TRUE(behind.poll(poll(1400, 5, {kSteam})).empty());
  EXPECT_EQ(behind.poll(poll(5010, 3615, {kSteam})),
            (std::vector{closes(Period::Unknown, 5010), holders(5010, {kSteam})}));

  history::Tracker ahead;
  ahead.poll(poll(1000, 10, {kSteam}));
  // A day ahead in five seconds: the time between is not known, never Steam's.
  EXPECT_EQ(ahead.poll(poll(1000 + 86400, 15, {kSteam})),
            (std::vector{holders(1000, {}), opens(Period::Unknown, 1000),
                         closes(Period::Unknown, 1000 + 86400), holders(1000 + 86400, {kSteam})}));
  // Within the slack, polls late by a few seconds are no step.
  EXPECT_TRUE(ahead.poll(poll(1000 + 86400 + 25, 20, {kSteam})).empty());
}

// What a recorder that could not read the store at its start ends once it can: the last
// one's holders and periods at its last poll, and the time until this one's first poll.
TEST(Tracker, WhatWasLeftOpenEndsBeforeALateStart) {
  EXPECT_EQ(history::Tracker::endedBefore({true, {Period::Away}, 1100, 1000}, 1300),
            (std::vector{holders(1100, {}), closes(Period::Away, 1100),
                         opens(Period::Unknown, 1100), closes(Period::Unknown, 1300)}));
  // An unknown time left open goes on to the first poll; without a mark, from the last change.
  EXPECT_EQ(history::Tracker::endedBefore({false, {Period::Unknown}, std::nullopt, 900}, 1300),
            (std::vector{closes(Period::Unknown, 1300)}));
  EXPECT_TRUE(history::Tracker::endedBefore({}, 1300).empty());  // a new record
}

TEST(Tracker, SleepsAndWakes) {
  history::Tracker tracker;
  tracker.poll(poll(1000, 10, {kSteam}, 0, 1200));
  EXPECT_EQ(tracker.prepareForSleep(true, 1010),
            (std::vector{holders(1010, {}), opens(Period::Slept, 1010)}));
  EXPECT_TRUE(tracker.prepareForSleep(true, 1011).empty());
  EXPECT_EQ(tracker.prepareForSleep(false, 5000),
            (std::vector{closes(Period::Slept, 5000), opens(Period::Unknown, 5000)}));
  EXPECT_EQ(tracker.poll(poll(5003, 15, {kSteam}, 0, 1200)),
            (std::vector{closes(Period::Unknown, 5003), holders(5003, {kSteam})}));
  EXPECT_TRUE(tracker.prepareForSleep(false, 5004).empty());  // a wake without a sleep

  // A sleep whose end never came ends at the next poll, not later, and not never.
  history::Tracker crashed;
  crashed.poll(poll(1000, 10));
  crashed.prepareForSleep(true, 1010);
  EXPECT_EQ(crashed.poll(poll(9000, 15, {kSteam})),
            (std::vector{closes(Period::Slept, 9000), holders(9000, {kSteam})}));
}

// What woke it goes with the sleep's end; a suspend that failed is no sleep, and the attempt is
// kept at the moment it began; the lid's spans open and close as logind tells them.
TEST(Tracker, WakesFailedSuspendsAndTheLid) {
  history::Tracker tracker;
  tracker.poll(poll(1000, 10, {kSteam}));
  tracker.prepareForSleep(true, 1010);
  const history::Wake lid{"lid", "PNP0C0D:00"};
  Change woken = closes(Period::Slept, 5000);
  woken.wake = lid;
  EXPECT_EQ(tracker.prepareForSleep(false, 5000, {lid, std::nullopt}),
            (std::vector{woken, opens(Period::Unknown, 5000)}));

  tracker.poll(poll(5005, 20, {kSteam}));
  tracker.prepareForSleep(true, 5010);
  const history::FailedSuspend refused{0, "usb1", "suspend", -16};
  Change failed(Type::Failed, 5010, {}, Period::Slept, 0);
  failed.failed = refused;
  failed.failed.at = 5010;
  EXPECT_EQ(tracker.prepareForSleep(false, 5012, {std::nullopt, refused}),
            (std::vector{failed, opens(Period::Unknown, 5012)}));
  EXPECT_TRUE(tracker.prepareForSleep(false, 5013, {std::nullopt, refused}).empty());

  EXPECT_EQ(tracker.lid(true, 6000), (std::vector{opens(Period::LidClosed, 6000)}));
  EXPECT_TRUE(tracker.lid(true, 6001).empty());
  EXPECT_EQ(tracker.lid(false, 6100), (std::vector{closes(Period::LidClosed, 6100)}));
  EXPECT_TRUE(tracker.lid(false, 6101).empty());  // opened without a close: nothing to end
}

TEST(Tracker, AwayFromWhenTheUserLeftUntilTheyCameBack) {
  history::Tracker tracker;
  tracker.poll(poll(500, 10, {kSteam}, 0, 1200));
  EXPECT_TRUE(tracker.poll(poll(2000, 1510, {kSteam}, 1199, 1200)).empty());
  EXPECT_EQ(tracker.poll(poll(2005, 1515, {kSteam}, 1204, 1200)),
            (std::vector{opens(Period::Away, 801, 1200)}));
  EXPECT_TRUE(tracker.poll(poll(2010, 1520, {kSteam}, 1209, 1200)).empty());
  EXPECT_EQ(tracker.poll(poll(2015, 1525, {kSteam}, 3, 1200)),
            (std::vector{closes(Period::Away, 2012)}));
  // The idle time lost: away ends at the poll that could not tell.
  history::Tracker lost;
  lost.poll(poll(4000, 10, {}, 2000, 1200));
  EXPECT_EQ(lost.poll(poll(4005, 15, {}, std::nullopt, 1200)),
            (std::vector{closes(Period::Away, 4005)}));
}

TEST(Tracker, AwayNeverBeforeWhatTheRecordKnows) {
  history::Tracker tracker;
  // The first poll finds the user idle for three hours: away counts from this poll only.
  EXPECT_EQ(tracker.poll(poll(20000, 10, {}, 10800, 1200)),
            (std::vector{opens(Period::Away, 20000, 1200)}));
  // A timer that is off, or not known, makes nobody away.
  history::Tracker off;
  EXPECT_TRUE(off.poll(poll(1000, 10, {}, 99999, 0)).empty());
  EXPECT_TRUE(off.poll(poll(1005, 15, {}, 99999, std::nullopt)).empty());
}

TEST(Tracker, SilenceMakesTheTimeSinceTheLastPollUnknown) {
  history::Tracker tracker;
  EXPECT_TRUE(tracker.silent().empty());  // nothing was known
  tracker.poll(poll(1000, 10, {kSteam}, 1300, 1200));
  EXPECT_EQ(tracker.silent(), (std::vector{holders(1000, {}), closes(Period::Away, 1000),
                                           opens(Period::Unknown, 1000)}));
  EXPECT_TRUE(tracker.silent().empty());
  EXPECT_EQ(tracker.poll(poll(2000, 1010, {kSteam})),
            (std::vector{closes(Period::Unknown, 2000), holders(2000, {kSteam})}));
}

}  // namespace
