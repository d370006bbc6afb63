// The recorder's side of the store: the tracker's changes go to the store when it can take them
// and wait in memory while it cannot (locked, full, read-only, failing), each fault said once in
// the log. What waits is bounded: past the bound the time is not known until the store takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/pending.h"
#include "history/store.h"
#include "history/tracker.h"

namespace history {

// A small file beside the store that holds the time of the last poll whose record the store
// has. A poll sets it with one pwrite to the page cache, never a transaction, and the kernel
// keeps it when the recorder is killed. No shared mapping: a store to a mapped page that the
// file system cannot back (a full disk) ends the process with SIGBUS, where a write only
// fails. The recorder holds a lock on it: one recorder a store.
class LastPollMark {
 public:
  explicit LastPollMark(std::string path) : path_(std::move(path)) {}
  ~LastPollMark();
  LastPollMark(const LastPollMark&) = delete;
  LastPollMark& operator=(const LastPollMark&) = delete;

  // False, with why, when it cannot be made or another recorder holds it (`held` then true).
  bool open(std::string& whyNot, bool& held);
  bool isOpen() const { return fd_ >= 0; }
  std::optional<std::int64_t> value() const { return value_; }
  // False, with why, when the file cannot take it (a full disk): the value is kept all the same.
  bool set(std::int64_t wall, std::string& whyNot);

  // The mark of the store at `storePath`, read without taking it.
  static std::optional<std::int64_t> read(const std::string& storePath);
  static std::string pathOf(const std::string& storePath) { return storePath + ".last-poll"; }

 private:
  std::string path_;
  int fd_ = -1;
  std::optional<std::int64_t> value_;
};

class Recorder {
 public:
  using Log = std::function<void(const std::string&)>;
  Recorder(Store& store, LastPollMark& mark, int keepDays, Log log,
           size_t pendingLimit = kPendingBytesLimit)
      : store_(store),
        mark_(mark),
        keepDays_(keepDays),
        log_(std::move(log)),
        pending_(pendingLimit) {}

  // Takes the mark, opens the store and ends what the last recorder left open. Never fails:
  // what cannot be had now is tried again with the next change, the record kept in memory.
  void start(std::int64_t now);

  void poll(const Poll& poll);
  // logind's PrepareForSleep, with the battery read just before the machine sleeps or as it
  // woke, and what woke it (Tracker::prepareForSleep).
  void prepareForSleep(bool sleeping, std::int64_t wall, const Tracker::Waking& waking = {},
                       const std::optional<Battery>& battery = std::nullopt);
  // logind's LidClosed, as it changes.
  void lid(bool closed, std::int64_t wall);
  void silent();

  // Asked for the battery as an away time or a closed lid's span begins or ends (rarely: the
  // polls themselves never ask); none by default.
  using BatteryReader = std::function<std::optional<Battery>()>;
  void setBatteryReader(BatteryReader reader) { battery_ = std::move(reader); }

  // Another recorder took the mark while this one could not have it: this one should end.
  bool turnedAway() const { return turnedAway_; }
  size_t pending() const { return pending_.size(); }
  size_t transactions() const { return transactions_; }

 private:
  void take(std::vector<Change> changes, std::int64_t now);
  // The battery on the changes that open or close an away time or a closed lid's span.
  void addBattery(std::vector<Change>& changes);
  // Writes what is kept; true when nothing is left in memory.
  bool flush(std::int64_t now);
  // The mark held and what the last recorder left ended, so that the store may be written.
  bool ready(std::string& whyNot);
  bool holdMark(std::string& whyNot);
  bool openStore(std::string& whyNot);
  void setMark(std::int64_t wall);
  void fault(const std::string& whyNot);
  void overflow();
  void pruneWhenDue(std::int64_t now);

  Store& store_;
  LastPollMark& mark_;
  int keepDays_;
  Log log_;
  BatteryReader battery_;
  Tracker tracker_;
  PendingChanges pending_;
  bool resumed_ = false;     // what the last recorder left open is ended
  bool overflowed_ = false;  // past the bound: polls go untracked until the store takes it all
  bool turnedAway_ = false;
  bool failing_ = false, markFailing_ = false;
  std::string lastFault_;
  std::optional<std::int64_t> firstPoll_;
  std::int64_t prunedAt_ = 0;
  size_t transactions_ = 0;
};

}  // namespace history
