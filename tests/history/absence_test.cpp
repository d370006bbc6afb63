// A word when you come back: the absences the polls' idle times make, and what is said of one
// from the history of that time.
#include "history/absence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "holders_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using history::Absence;
using history::Battery;
using history::Holder;
using history::Kind;
using history::Period;
using history::PeriodSpan;
using history_test::kSteam;
using history_test::kVideos;

// 2026-12-18 23:10 UTC.
constexpr std::int64_t kLeft = 1797635400;
constexpr std::int64_t kHour = 3600;

TEST(HistoryAbsence, ThePollsIdleTimesMakeAbsences) {
  struct Poll {
    std::int64_t wall;
    // Seconds since the last input at that poll. With no value an absence under way ends at the
    // poll's own time, as at 1700 below, since there is nothing to take off it.
    std::optional<int> idle;
  };
  struct Case {
    const char* what;
    std::vector<Poll> polls;
    std::vector<Absence> ended;  // in the order the polls end them
  };
  // Both ends are the poll's time less its idle time: 1600 - 600 begins an absence at 1000, and
  // 2210 - 4 ends it at 2206. Two limits then hold: 1800 - 900 would begin at 900, inside the
  // absence before it, so it begins at that one's end, 1700; and 900 - 2 would end at 898, before
  // the beginning, so it ends at 1000 with no length.
  const Case cases[] = {
      {"never idle for a minute", {{1000, 3}, {1005, 59}, {1010, std::nullopt}, {1015, 0}}, {}},
      {"away and back", {{1000, 30}, {1600, 600}, {2200, 1200}, {2210, 4}}, {{1000, 2206}}},
      {"a sleep amid it, no polls, and still away after it",
       {{1600, 600}, {9000, 8000}, {9005, 2}},
       {{1000, 9003}}},
      {"back where the idle time is not known: logind's hint is off",
       {{1600, 600}, {1700, std::nullopt}},
       {{1000, 1700}}},
      {"the recorder began amid the absence", {{10000, 7200}, {10005, 0}}, {{2800, 10005}}},
      {"an absence never begins before the last return",
       {{1600, 600}, {1700, std::nullopt}, {1800, 900}, {1805, 1}},
       {{1000, 1700}, {1700, 1804}}},
      {"back is never before it began: the clock stepped back",
       {{1600, 600}, {900, 2}},
       {{1000, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The watch carries what one poll leaves for the next, so each case starts with a new one and
    // feeds its polls in order.
    history::AbsenceWatch watch;
    std::vector<Absence> ended;
    for (const Poll& poll : c.polls) {
      if (const auto absence = history::absenceEnded(watch, poll.wall, poll.idle)) {
        ended.push_back(*absence);
      }
    }
    // Stops here on a difference in number, as the loop below indexes both lists by the same i.
    ASSERT_EQ(ended.size(), c.ended.size());
    for (size_t i = 0; i < ended.size(); ++i) {
      EXPECT_EQ(ended[i].from, c.ended[i].from) << i;
      EXPECT_EQ(ended[i].to, c.ended[i].to) << i;
    }
  }
}

// The expected bodies hold clock times, 23:10 for kLeft, which are right only where local time is
// UTC.
class HistoryAwayWord : public history_test::InUtc {};

TEST_F(HistoryAwayWord, TheApplicationThatHeldItLongestIsTold) {
  const Holder keptAwake{"Lumox", Kind::Sleep, "Kept awake for 1 h by you"};
  // The application of kSteam under another kind: where both hold at once, the two hours are told
  // as 2 h, not 4.
  const Holder steamDisplay{"Steam", Kind::Display, "Downloading"};
  // The escape character and the tab each become U+FFFD; the printable "[31m" after the escape
  // stays.
  const Holder hostile{"Evil\x1b[31m", Kind::Sleep, "a\tb"};
  // A period given no reading leaves the battery part out of the body.
  const auto battery = [](double percent) { return std::optional<Battery>(Battery{percent}); };
  struct Held {
    Holder holder;
    // May be negative, for a hold that began before the user left. Only the part within the
    // absence and past the timer counts: -600 to 27000 with a timer of 1200 gives 25800 s, 7 h 10
    // min.
    std::int64_t from, to;  // after kLeft
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    // Unlike the holds, these are absolute times. The number after them is the system's timer in
    // seconds: holding counts in an away time once it has run out, but from the start with the lid
    // closed, and not during a sleep.
    std::vector<PeriodSpan> periods;
    std::int64_t until;         // the return, after kLeft
    std::string summary, body;  // empty: no word
  };
  // Each away time waits for its own timer: two of 3600 s with a timer of 600 give 2 × 3000 s, 1 h
  // 40 min. The battery's rate is over the whole absence, sleep included: 3 % in 28320 s, about
  // 7.9 h, is 0.4 % an hour.
  const Case cases[] = {
      {"held past the timer until 06:40, then a sleep until the return",
       {{kSteam, -600, 27000}},
       {{Period::Away, kLeft, kLeft + 27060, 1200, battery(82), battery(80)},
        {Period::Slept, kLeft + 27060, kLeft + 28320, 0, battery(80), battery(79)}},
       28320,
       "While you were away, Steam kept the machine awake for 7 h 10 min",
       "Steam: Downloading\nAway 23:10–07:02; battery 82 % → 79 %, 0.4 % an hour"},
      {"Lumox's own Keep awake is never counted",
       {{keptAwake, -600, 27000}},
       {{Period::Away, kLeft, kLeft + 27060, 1200}},
       28320,
       "",
       ""},
      {"Keep awake held longer: Steam is told",
       {{keptAwake, 0, 27000}, {kSteam, 0, 7200}},
       {{Period::Away, kLeft, kLeft + 27060, 1200}},
       28320,
       "While you were away, Steam kept the machine awake for 1 h 40 min",
       "Steam: Downloading\nAway 23:10–07:02"},
      {"less than the least hold",
       {{kSteam, 0, 1800}},
       {{Period::Away, kLeft, kLeft + kHour, 1200}},
       kHour,
       "",
       ""},
      {"the lid closed and it stayed awake, no timer",
       {{kSteam, 0, kHour}},
       {{Period::LidClosed, kLeft, kLeft + kHour}},
       kHour,
       "While you were away, Steam kept the machine awake for 1 h",
       "Steam: Downloading\nAway 23:10–00:10"},
      {"the lid closed and it slept",
       {{kSteam, 0, kHour}},
       {{Period::LidClosed, kLeft, kLeft + kHour}, {Period::Slept, kLeft + 30, kLeft + kHour}},
       kHour,
       "",
       ""},
      {"away with the lid closed, a display row and a sleep row: each moment once",
       {{kSteam, 0, 2 * kHour}, {steamDisplay, 0, 2 * kHour}},
       {{Period::Away, kLeft, kLeft + 2 * kHour, 600},
        {Period::LidClosed, kLeft, kLeft + 2 * kHour}},
       2 * kHour,
       "While you were away, Steam kept the machine awake for 2 h",
       "Steam: Downloading\nAway 23:10–01:10"},
      {"two away times and a sleep between them: one absence",
       {{kSteam, 0, kHour}, {kSteam, 2 * kHour, 3 * kHour}},
       {{Period::Away, kLeft, kLeft + kHour, 600, battery(82), battery(81)},
        {Period::Slept, kLeft + kHour, kLeft + 2 * kHour},
        {Period::Away, kLeft + 2 * kHour, kLeft + 3 * kHour, 600, battery(80), battery(79)}},
       3 * kHour,
       "While you were away, Steam kept the machine awake for 1 h 40 min",
       "Steam: Downloading\nAway 23:10–02:10; battery 82 % → 79 %, 1.0 % an hour"},
      {"the longest of two",
       {{kSteam, 0, 3000}, {kVideos, 0, 3600}},
       {{Period::Away, kLeft, kLeft + kHour, 600}},
       kHour,
       "While you were away, Videos kept the machine awake for 50 min",
       "Videos: Playing a film\nAway 23:10–00:10"},
      {"names that would steer a terminal are printable",
       {{hostile, 0, kHour}},
       {{Period::Away, kLeft, kLeft + kHour, 600}},
       kHour,
       "While you were away, Evil\uFFFD[31m kept the machine awake for 50 min",
       "Evil\uFFFD[31m: a\uFFFDb\nAway 23:10–00:10"},
      {"a day or longer, with the dates",
       {{history::Holder{"Steam", Kind::Sleep, ""}, 0, 25 * kHour}},
       {{Period::Away, kLeft, kLeft + 25 * kHour, 1200}},
       25 * kHour,
       "While you were away, Steam kept the machine awake for 24 h 40 min",
       "Away 18 Dec 23:10–20 Dec 00:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Absence absence{kLeft, kLeft + c.until};
    history::Record record{kLeft - history::kAbsentAfterSeconds, absence.to, {}, {}, {}};
    for (const Held& held : c.held) record.add(held.holder, kLeft + held.from, kLeft + held.to);
    // Puts the spans in order of their start. Those that start together may come out either way
    // round, so no expected text may depend on which is first.
    std::sort(record.spans.begin(), record.spans.end(),
              [](const auto& a, const auto& b) { return a.from < b.from; });
    record.periods = c.periods;
    // The last argument is the least hold worth a word, 30 minutes: a hold of 1800 s with a timer
    // of 1200 leaves 10 minutes, and nothing is said.
    const auto word = history::awayWord(history::summarize(record), absence, 30 * 60);
    if (c.summary.empty()) {
      // The message is evaluated only when the check fails, that is when there is a word, so an
      // empty one is not dereferenced.
      EXPECT_FALSE(word) << history::awaySummaryText(*word);
      continue;
    }
    // Ends the whole test, later cases too, rather than dereference an empty word below.
    ASSERT_TRUE(word);
    EXPECT_EQ(history::awaySummaryText(*word), c.summary);
    EXPECT_EQ(history::awayBodyText(*word), c.body);
  }
}

}  // namespace
