/*
 * Carries the tracker's changes into the store and keeps the time of the last poll in a mapped,
 * locked file beside it. Polls and sleep signals go through the tracker, then the mark, then
 * take(), which queues the changes and tries to write the whole queue at once. What cannot be
 * written stays queued and goes with a later call. start() must come before the events, since it
 * hands the tracker what the last recorder left open.
 */
#include "history/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace history {

LastPollMark::~LastPollMark() {
  if (mapped_) ::munmap(const_cast<std::int64_t*>(mapped_), sizeof(std::int64_t));
  if (fd_ >= 0) ::close(fd_);
}

bool LastPollMark::open(std::string& whyNot, bool& held) {
  held = false;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    whyNot = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // The lock comes before the resize and the mapping, so a second recorder leaves the file as it
  // is.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
    whyNot = held ? "another recorder keeps " + path_ : std::strerror(errno);
    return false;
  }
  // A new file grows to eight zero bytes, which value() reads as no poll; one already that size
  // keeps its time. Touching a mapping past the end of the file would raise SIGBUS.
  if (::ftruncate(fd_, sizeof(std::int64_t)) != 0) {
    whyNot = "cannot size " + path_ + ": " + std::strerror(errno);
    return false;
  }
  void* memory = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (memory == MAP_FAILED) {
    whyNot = "cannot map " + path_ + ": " + std::strerror(errno);
    return false;
  }
  mapped_ = static_cast<std::int64_t*>(memory);
  return true;
}

std::optional<std::int64_t> LastPollMark::value() const {
  if (!mapped_ || *mapped_ <= 0) return std::nullopt;
  return *mapped_;
}

void LastPollMark::set(std::int64_t wall) {
  if (mapped_) *mapped_ = wall;
}

std::optional<std::int64_t> LastPollMark::read(const std::string& storePath) {
  const int fd = ::open(pathOf(storePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::int64_t wall = 0;
  const ssize_t n = ::pread(fd, &wall, sizeof wall, 0);
  ::close(fd);
  if (n != sizeof wall || wall <= 0) return std::nullopt;
  return wall;
}

void Recorder::start(std::int64_t now) {
  std::string whyNot, movedAside;
  if (!store_.open(whyNot, &movedAside)) {
    log_("history: cannot open the store " + store_.path() + " (" + whyNot +
         "); keeping the record in memory until it opens");
    failing_ = true;
    lastFault_ = whyNot;
  }
  if (!movedAside.empty()) log_("history: the store was damaged; moved aside to " + movedAside);
  LeftOpen left;
  if (store_.isOpen()) {
    if (auto stored = store_.leftOpen(whyNot)) left = *stored;
  }
  // The mark still holds the previous recorder's last poll here, because only poll() and
  // prepareForSleep() move it.
  left.lastPoll = mark_.value();
  take(tracker_.resume(left), now);
}

void Recorder::poll(const Poll& poll) {
  auto changes = tracker_.poll(poll);
  mark_.set(poll.wall);
  take(std::move(changes), poll.wall);
}

void Recorder::prepareForSleep(bool sleeping, std::int64_t wall) {
  auto changes = tracker_.prepareForSleep(sleeping, wall);
  // The mark never goes back here: with 1000 in it and `wall` at 990, it stays 1000.
  if (!changes.empty()) mark_.set(std::max(wall, mark_.value().value_or(0)));
  take(std::move(changes), wall);
}

void Recorder::silent() {
  if (auto last = tracker_.lastPoll()) take(tracker_.silent(), *last);
}

void Recorder::take(std::vector<Change> changes, std::int64_t now) {
  // Older changes stay ahead of new ones, so the store gets them in order.
  pending_.insert(pending_.end(), std::make_move_iterator(changes.begin()),
                  std::make_move_iterator(changes.end()));
  if (pending_.empty()) return;  // nothing changed: nothing written
  std::string whyNot, movedAside;
  const bool written = store_.write(pending_, whyNot, &movedAside);
  ++transactions_;
  if (!movedAside.empty()) log_("history: the store was damaged; moved aside to " + movedAside);
  if (written) {
    if (failing_) {
      log_(std::string("history: the store takes the record again; ") +
           std::to_string(pending_.size()) + " changes kept in memory written");
    }
    failing_ = false;
    lastFault_.clear();
    pending_.clear();
    pruneWhenDue(now);
    return;
  }
  // The same fault again is not logged; another reason is.
  if (!failing_ || whyNot != lastFault_) {
    log_("history: cannot write the store " + store_.path() + " (" + whyNot +
         "); keeping the record in memory until it can");
  }
  failing_ = true;
  lastFault_ = whyNot;
}

void Recorder::pruneWhenDue(std::int64_t now) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  // `prunedAt_` starts at 0, so the first successful write prunes; a failed prune also waits a
  // day.
  if (now - prunedAt_ < kDay) return;
  prunedAt_ = now;
  std::string whyNot;
  if (!store_.prune(now - keepDays_ * kDay, whyNot)) {
    log_("history: cannot drop the old record (" + whyNot + ")");
  }
}

}  // namespace history
