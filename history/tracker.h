// The span tracker: turns the polls and logind's sleep signals into what the store keeps. It
// reads no clock and writes nothing; every change it yields is one the store must take, and a
// poll that changed nothing yields none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "history/record.h"

namespace history {

// A wall clock that runs ahead of the monotonic one by more than this between two polls has
// been stepped, or the machine slept without a word: the time between is not known. One that
// falls behind what the record holds by more than this was stepped back: the record never goes
// back, so nothing is known from its end until the clock has passed it again.
inline constexpr std::int64_t kClockJumpSeconds = 30;

class Tracker {
 public:
  // What a recorder that ended left open: its holders and periods end at the last poll it saw
  // (never later, and never before they began), and from then on nothing is known until the
  // first poll.
  std::vector<Change> resume(const LeftOpen& left);

  // The same ends, for a recorder that could not read the store when it began and has recorded
  // since `known`: what was left open ends at the last poll, and the time from then on until
  // `known` is not known. Nothing for a new record.
  static std::vector<Change> endedBefore(const LeftOpen& left, std::int64_t known);

  std::vector<Change> poll(const Poll& poll);

  // logind's PrepareForSleep: true as the machine goes to sleep, false as it wakes. Waking, what
  // woke it where known, or the suspend that failed: then it never slept, and the sleep opened
  // goes (a false without a true changes nothing).
  struct Waking {
    std::optional<Wake> wake;
    std::optional<FailedSuspend> failed;
  };
  std::vector<Change> prepareForSleep(bool sleeping, std::int64_t wall, const Waking& waking = {});

  // logind's LidClosed, as it changes.
  std::vector<Change> lid(bool closed, std::int64_t wall);

  // No poll came for three intervals, or the bus went: from the last poll on, nothing is known.
  std::vector<Change> silent();

  // When the last poll came; nothing before the first.
  std::optional<std::int64_t> lastPoll() const { return lastWall_; }

 private:
  // `wall`, but never before the last change: a clock stepped back makes no span negative.
  std::int64_t notBeforeLast(std::int64_t wall) const;
  void setHolders(std::int64_t at, std::vector<Holder> holders, std::vector<Change>& out);
  void open(Period period, std::int64_t at, int timer, std::vector<Change>& out);
  // The change that closes it; null when it was not open.
  Change* close(Period period, std::int64_t at, std::vector<Change>& out);
  bool isOpen(Period period) const { return open_[static_cast<int>(period)].has_value(); }

  std::vector<Holder> holders_;
  std::optional<std::int64_t> open_[kPeriods];  // when each period opened
  std::optional<std::int64_t> lastWall_, lastSteady_;
  std::int64_t lastChange_ = 0;
  std::int64_t reached_ = 0;     // the latest moment of any change or poll
  std::int64_t knownSince_ = 0;  // the away time counts from here at the earliest
};

}  // namespace history
