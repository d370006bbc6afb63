#include "history/tracker.h"

#include <algorithm>

namespace history {

const char* kindName(Kind kind) {
  return kind == Kind::Sleep ? "sleep" : "display";
}

std::optional<Kind> kindNamed(const std::string& name) {
  if (name == "sleep") return Kind::Sleep;
  if (name == "display") return Kind::Display;
  return std::nullopt;
}

const char* periodName(Period period) {
  switch (period) {
    case Period::Slept:
      return "slept";
    case Period::Away:
      return "away";
    case Period::LidClosed:
      return "lid";
    case Period::Unknown:
      break;
  }
  return "unknown";
}

void Record::add(const Holder& holder, std::int64_t from, std::int64_t to) {
  auto known = std::find(holders.begin(), holders.end(), holder);
  if (known == holders.end()) known = holders.insert(holders.end(), holder);
  spans.push_back({static_cast<std::uint32_t>(known - holders.begin()), from, to});
}

std::int64_t Tracker::notBeforeLast(std::int64_t wall) const {
  return std::max(wall, lastChange_);
}

void Tracker::setHolders(std::int64_t at, std::vector<Holder> holders, std::vector<Change>& out) {
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  if (holders == holders_) return;
  holders_ = holders;
  lastChange_ = at;
  reached_ = std::max(reached_, at);
  out.push_back(Change(Change::Type::Holders, at, std::move(holders), Period::Unknown, 0));
}

void Tracker::open(Period period, std::int64_t at, int timer, std::vector<Change>& out) {
  if (isOpen(period)) return;
  open_[static_cast<int>(period)] = at;
  reached_ = std::max(reached_, at);
  out.push_back(Change(Change::Type::Open, at, {}, period, timer));
}

Change* Tracker::close(Period period, std::int64_t at, std::vector<Change>& out) {
  auto& opened = open_[static_cast<int>(period)];
  if (!opened) return nullptr;
  out.push_back(Change(Change::Type::Close, std::max(at, *opened), {}, period, 0));
  reached_ = std::max(reached_, out.back().at);
  opened.reset();
  return &out.back();
}

namespace {

// Where what a recorder left open ends: the last poll it saw, or its last change without one.
std::int64_t endOf(const LeftOpen& left) {
  return std::max(left.lastPoll.value_or(0), left.lastChange.value_or(0));
}

bool leftUnknownOpen(const LeftOpen& left) {
  return std::find(left.periods.begin(), left.periods.end(), Period::Unknown) != left.periods.end();
}

// The holders and periods left open, ended at `end` (an unknown one goes on: nothing was known
// since).
void endAt(const LeftOpen& left, std::int64_t end, std::vector<Change>& out) {
  if (left.holders) out.push_back(Change(Change::Type::Holders, end, {}, Period::Unknown, 0));
  for (Period period : left.periods) {
    if (period != Period::Unknown) out.push_back(Change(Change::Type::Close, end, {}, period, 0));
  }
}

}  // namespace

std::vector<Change> Tracker::resume(const LeftOpen& left) {
  std::vector<Change> out;
  if (!left.lastPoll && !left.lastChange) return out;  // a new record
  const std::int64_t end = endOf(left);
  endAt(left, end, out);
  lastChange_ = left.holders ? end : left.lastChange.value_or(0);
  reached_ = end;
  if (leftUnknownOpen(left)) {
    open_[static_cast<int>(Period::Unknown)] = end;
  } else {
    open(Period::Unknown, end, 0, out);
  }
  return out;
}

std::vector<Change> Tracker::endedBefore(const LeftOpen& left, std::int64_t known) {
  std::vector<Change> out;
  if (!left.lastPoll && !left.lastChange) return out;
  const std::int64_t end = endOf(left);
  endAt(left, end, out);
  if (!leftUnknownOpen(left))
    out.push_back(Change(Change::Type::Open, end, {}, Period::Unknown, 0));
  out.push_back(Change(Change::Type::Close, std::max(known, end), {}, Period::Unknown, 0));
  return out;
}

std::vector<Change> Tracker::poll(const Poll& poll) {
  std::vector<Change> out;
  // Stepped back behind what the record holds: changes written there would land amid those of
  // the time the clock now repeats, so nothing is known from the record's end until it passes.
  if (poll.wall + kClockJumpSeconds < reached_) {
    close(Period::Slept, reached_, out);
    setHolders(reached_, {}, out);
    close(Period::Away, reached_, out);
    open(Period::Unknown, reached_, 0, out);
    lastWall_ = poll.wall;
    lastSteady_ = poll.steady;
    return out;
  }
  // A wall clock that ran ahead of the monotonic one: stepped, or a sleep nobody announced. The
  // time since the last poll is not known; it is never counted to what held the machine then.
  if (lastWall_ && lastSteady_ && !isOpen(Period::Slept) && !isOpen(Period::Unknown) &&
      (poll.wall - *lastWall_) - (poll.steady - *lastSteady_) > kClockJumpSeconds) {
    const std::int64_t from = notBeforeLast(*lastWall_);
    setHolders(from, {}, out);
    close(Period::Away, from, out);
    open(Period::Unknown, from, 0, out);
  }
  const std::int64_t at = notBeforeLast(poll.wall);
  // A sleep whose end logind never told (it crashed, or the signal was lost) ended by now.
  if (isOpen(Period::Slept) || isOpen(Period::Unknown) || !lastWall_) knownSince_ = at;
  close(Period::Slept, at, out);
  close(Period::Unknown, at, out);

  setHolders(at, poll.holders, out);

  // Away: idle for longer than the system timer. It began when the user left (the idle time
  // before this poll), within what the record knows, and ends when they came back.
  const bool timed = poll.systemTimerSeconds && *poll.systemTimerSeconds > 0;
  const bool away = timed && poll.idleSeconds && *poll.idleSeconds >= *poll.systemTimerSeconds;
  if (away) {
    open(Period::Away, std::max(poll.wall - *poll.idleSeconds, knownSince_),
         *poll.systemTimerSeconds, out);
  } else if (isOpen(Period::Away)) {
    // Back when the idle time began again; where it is not known, at this poll.
    const std::int64_t back =
        poll.idleSeconds ? poll.wall - std::max(*poll.idleSeconds, 0) : poll.wall;
    close(Period::Away, std::min(back, poll.wall), out);
  }
  lastWall_ = poll.wall;
  lastSteady_ = poll.steady;
  reached_ = std::max(reached_, poll.wall);
  return out;
}

std::vector<Change> Tracker::prepareForSleep(bool sleeping, std::int64_t wall,
                                             const Waking& waking) {
  std::vector<Change> out;
  const std::int64_t at = notBeforeLast(wall);
  if (sleeping) {
    if (isOpen(Period::Slept)) return out;
    setHolders(at, {}, out);
    close(Period::Away, at, out);
    close(Period::Unknown, at, out);
    open(Period::Slept, at, 0, out);
    lastChange_ = at;
    return out;
  }
  if (!isOpen(Period::Slept)) return out;
  if (waking.failed) {
    // It never slept: the sleep goes, and the attempt is kept as what it was.
    auto& opened = open_[static_cast<int>(Period::Slept)];
    Change failed(Change::Type::Failed, *opened, {}, Period::Slept, 0);
    failed.failed = *waking.failed;
    failed.failed.at = *opened;
    out.push_back(std::move(failed));
    opened.reset();
  } else if (Change* closed = close(Period::Slept, at, out)) {
    closed->wake = waking.wake;
  }
  // Awake again; what holds it is known at the next poll.
  open(Period::Unknown, at, 0, out);
  lastChange_ = at;
  return out;
}

std::vector<Change> Tracker::lid(bool closed, std::int64_t wall) {
  std::vector<Change> out;
  const std::int64_t at = notBeforeLast(wall);
  if (closed) {
    open(Period::LidClosed, at, 0, out);
  } else {
    close(Period::LidClosed, at, out);
  }
  return out;
}

std::vector<Change> Tracker::silent() {
  std::vector<Change> out;
  if (!lastWall_ || isOpen(Period::Slept) || isOpen(Period::Unknown)) return out;
  const std::int64_t at = notBeforeLast(*lastWall_);
  setHolders(at, {}, out);
  close(Period::Away, at, out);
  open(Period::Unknown, at, 0, out);
  return out;
}

}  // namespace history
