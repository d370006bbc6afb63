// A word when you come back: the times nobody was at the machine, as the polls' idle time tells
// them, and what held the machine awake meanwhile, as the history's summary of that time tells
// it. Plain logic over plain data: the recorder feeds the polls and reads the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/record.h"
#include "history/summary.h"

namespace history {

// An idle time this long, or longer, is an absence; a shorter one, or none known (logind's idle
// hint off), is a person at the machine. The timers of sleep are minutes, never shorter.
inline constexpr int kAbsentAfterSeconds = 60;
// The least hold worth a word, unless an option says otherwise.
inline constexpr std::int64_t kDefaultNotifyAfterSeconds = 30 * 60;

// From when nobody was there until they were back, seconds since the epoch.
struct Absence {
  std::int64_t from = 0, to = 0;
  bool operator==(const Absence&) const = default;
};

// What the polls have told of the user so far.
struct AbsenceWatch {
  std::optional<std::int64_t> left;  // an absence goes on, since then
  std::int64_t back = 0;             // the last return: no absence begins before it
};

// Takes a poll's idle time. The absence it ends, at the first poll that finds the user back
// after one; nothing at any other. Sleeps and times nothing is known (no polls) are part of the
// absence they fall in, however many.
std::optional<Absence> absenceEnded(AbsenceWatch& watch, std::int64_t wall,
                                    std::optional<int> idleSeconds);

// What is worth saying of an absence: the application that held the machine longest in it,
// counting what held it after the system timer ran out (its away times' holders) and while the
// lid was closed and it stayed awake; Lumox's own Keep awake is never counted.
struct AwayWord {
  Absence absence;
  std::string app;     // as the history has it; made printable where it is shown
  std::string reason;  // of its last span in the absence
  std::int64_t seconds = 0;
  PeriodSpan battery;  // the absence, with the battery at its first and last spans' ends
};

// The word for `absence`, from `summary` (the history of that time): nothing when no
// application held the machine for `leastSeconds` in all.
std::optional<AwayWord> awayWord(const Summary& summary, const Absence& absence,
                                 std::int64_t leastSeconds);

// "While you were away, Steam kept the machine awake for 7 h 10 min".
std::string awaySummaryText(const AwayWord& word);
// "Steam: Downloading\nAway 23:10–07:02; battery 82 % → 79 %, 0.4 % an hour", in local time
// (with the dates for an absence of a day or more); no first line for a hold that gave no
// reason.
std::string awayBodyText(const AwayWord& word);

}  // namespace history
