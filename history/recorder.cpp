#include "history/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "history/fleet.h"

namespace history {
namespace {

constexpr size_t kMarkBytes = 8;  // the time, little-endian

std::optional<std::int64_t> markIn(int fd) {
  unsigned char bytes[kMarkBytes] = {};
  if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (size_t i = 0; i < kMarkBytes; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  const auto wall = static_cast<std::int64_t>(value);
  if (wall <= 0) return std::nullopt;
  return wall;
}

}  // namespace

LastPollMark::~LastPollMark() {
  if (fd_ >= 0) ::close(fd_);
}

bool LastPollMark::open(std::string& whyNot, bool& held) {
  held = false;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    whyNot = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
    whyNot = held ? "another recorder keeps " + path_ : std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  value_ = markIn(fd_);
  // Its block had now, while there may be room, so that each set overwrites it in place. On a
  // disk already full this fails, and so do the sets until there is room: set() says so.
  ::posix_fallocate(fd_, 0, kMarkBytes);
  return true;
}

bool LastPollMark::set(std::int64_t wall, std::string& whyNot) {
  value_ = wall;
  if (fd_ < 0) return true;
  unsigned char bytes[kMarkBytes];
  for (size_t i = 0; i < kMarkBytes; ++i) {
    bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(wall) >> (8 * i));
  }
  const ssize_t written = ::pwrite(fd_, bytes, sizeof bytes, 0);
  if (written == static_cast<ssize_t>(sizeof bytes)) return true;
  whyNot = "cannot write " + path_ + ": " + (written < 0 ? std::strerror(errno) : "a short write");
  return false;
}

std::optional<std::int64_t> LastPollMark::read(const std::string& storePath) {
  const int fd = ::open(pathOf(storePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto wall = markIn(fd);
  ::close(fd);
  return wall;
}

void Recorder::start(std::int64_t now) {
  std::string whyNot;
  std::optional<LeftOpen> left;
  if (holdMark(whyNot) && openStore(whyNot)) left = store_.leftOpen(whyNot);
  if (!left) {
    // What the last recorder left open is ended once the store opens (ready()).
    log_("history: cannot open the store " + store_.path() + " (" + whyNot +
         "); keeping the record in memory until it opens");
    failing_ = true;
    lastFault_ = whyNot;
    return;
  }
  left->lastPoll = mark_.value();
  resumed_ = true;
  take(tracker_.resume(*left), now);
}

void Recorder::poll(const Poll& poll) {
  if (!firstPoll_) firstPoll_ = poll.wall;
  if (overflowed_) {
    if (!flush(poll.wall)) return;  // still not taken: the time goes on not known
    overflowed_ = false;
  }
  auto changes = tracker_.poll(poll);
  addBattery(changes);
  take(std::move(changes), poll.wall);
  if (pending_.empty()) setMark(poll.wall);
}

void Recorder::prepareForSleep(bool sleeping, std::int64_t wall, const Tracker::Waking& waking,
                               const std::optional<Battery>& battery) {
  if (overflowed_) return;
  auto changes = tracker_.prepareForSleep(sleeping, wall, waking);
  if (changes.empty()) return;
  // The battery read as it went to sleep or woke is that of every period that began or ended then.
  for (Change& change : changes) {
    if (change.type == Change::Type::Open || change.type == Change::Type::Close) {
      change.battery = battery;
    }
  }
  if (!battery) addBattery(changes);
  take(std::move(changes), wall);
  if (pending_.empty()) setMark(std::max(wall, mark_.value().value_or(0)));
}

void Recorder::lid(bool closed, std::int64_t wall) {
  if (overflowed_) return;
  auto changes = tracker_.lid(closed, wall);
  if (changes.empty()) return;
  addBattery(changes);
  take(std::move(changes), wall);
}

void Recorder::addBattery(std::vector<Change>& changes) {
  std::optional<std::optional<Battery>> read;  // asked once for all of them
  for (Change& change : changes) {
    const bool periodEnds = change.type == Change::Type::Open || change.type == Change::Type::Close;
    if (!periodEnds || change.battery || !battery_) continue;
    if (change.period != Period::Away && change.period != Period::LidClosed) continue;
    if (!read) read = battery_();
    change.battery = *read;
  }
}

void Recorder::silent() {
  if (overflowed_) return;
  if (auto last = tracker_.lastPoll()) take(tracker_.silent(), *last);
}

void Recorder::take(std::vector<Change> changes, std::int64_t now) {
  for (Change& change : changes) pending_.add(std::move(change));
  if (flush(now)) return;
  if (pending_.full() && !overflowed_) overflow();
}

bool Recorder::flush(std::int64_t now) {
  if (pending_.empty()) return true;  // nothing changed: nothing written
  std::string whyNot, movedAside;
  bool written = false;
  if (ready(whyNot)) {
    written = store_.write(pending_.changes(), whyNot, &movedAside);
    ++transactions_;
  }
  if (!movedAside.empty()) log_("history: the store was damaged; moved aside to " + movedAside);
  if (!written) {
    fault(whyNot);
    return false;
  }
  if (failing_) {
    log_(std::string("history: the store takes the record again; ") +
         std::to_string(pending_.size()) + " changes kept in memory written");
  }
  failing_ = false;
  lastFault_.clear();
  pending_.clear();
  pruneWhenDue(now);
  return true;
}

bool Recorder::openStore(std::string& whyNot) {
  if (store_.isOpen()) return true;
  std::string movedAside;
  const bool opened = store_.open(whyNot, &movedAside);
  if (!movedAside.empty()) log_("history: the store was damaged; moved aside to " + movedAside);
  return opened;
}

bool Recorder::ready(std::string& whyNot) {
  if (!holdMark(whyNot)) return false;
  if (resumed_) return true;
  if (!openStore(whyNot)) return false;
  auto left = store_.leftOpen(whyNot);
  if (!left) return false;
  left->lastPoll = mark_.value();
  // This recorder's own record began at its first poll; the time before is not known.
  const std::int64_t known = firstPoll_         ? *firstPoll_
                             : pending_.empty() ? 0
                                                : pending_.changes().front().at;
  pending_.addFirst(Tracker::endedBefore(*left, known));
  resumed_ = true;
  return true;
}

bool Recorder::holdMark(std::string& whyNot) {
  if (mark_.isOpen()) return true;
  bool held = false;
  if (makeFolderOf(store_.path(), whyNot) && mark_.open(whyNot, held)) return true;
  turnedAway_ = turnedAway_ || held;
  return false;
}

void Recorder::setMark(std::int64_t wall) {
  if (!mark_.isOpen()) return;
  std::string whyNot;
  if (mark_.set(wall, whyNot)) {
    markFailing_ = false;
    return;
  }
  if (!markFailing_) log_("history: " + whyNot);
  markFailing_ = true;
}

void Recorder::fault(const std::string& whyNot) {
  if (!failing_ || whyNot != lastFault_) {
    log_("history: cannot write the store " + store_.path() + " (" + whyNot +
         "); keeping the record in memory until it can");
  }
  failing_ = true;
  lastFault_ = whyNot;
}

void Recorder::overflow() {
  overflowed_ = true;
  // From the last poll on nothing is known; the polls after it are not tracked until the store
  // has taken what is kept, and the first one then ends the unknown time.
  for (Change& change : tracker_.silent()) pending_.add(std::move(change));
  log_("history: " + std::to_string(pending_.size()) + " changes (" +
       std::to_string(pending_.bytes() >> 10) +
       " KiB) kept in memory, the most it keeps; the time from the last poll on is not known "
       "until the store takes them");
}

void Recorder::pruneWhenDue(std::int64_t now) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  if (now - prunedAt_ < kDay) return;
  prunedAt_ = now;
  const std::int64_t cut = now - keepDays_ * kDay;
  // The seconds held while away before the cut go with the states, so they are counted first
  // (only this recorder writes: nothing changes between the read and the prune). A record that
  // cannot be read is not dropped, so that its counts are not lost.
  std::string whyNot;
  const auto old = store_.read(0, cut, cut, whyNot);
  if (!old || !store_.prune(cut, fleetCounts(summarize(*old)).heldWhileAway, whyNot)) {
    log_("history: cannot drop the old record (" + whyNot + ")");
  }
}

}  // namespace history
