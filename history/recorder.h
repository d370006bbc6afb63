// The recorder's side of the store: the tracker's changes go to the store when it can take them
// and wait in memory while it cannot (locked, full, failing), each fault said once in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/store.h"
#include "history/tracker.h"

namespace history {

// A small file beside the store that holds the time of the last poll the recorder saw. It is
// a shared mapping, so a poll sets it with a store to memory, no write; the kernel keeps it
// when the recorder is killed. The recorder holds a lock on it: one recorder a store.
class LastPollMark {
 public:
  explicit LastPollMark(std::string path) : path_(std::move(path)) {}
  ~LastPollMark();
  LastPollMark(const LastPollMark&) = delete;
  LastPollMark& operator=(const LastPollMark&) = delete;

  // False, with why, when it cannot be made or another recorder holds it (`held` then true).
  bool open(std::string& whyNot, bool& held);
  std::optional<std::int64_t> value() const;
  void set(std::int64_t wall);

  // The mark of the store at `storePath`, read without taking it.
  static std::optional<std::int64_t> read(const std::string& storePath);
  static std::string pathOf(const std::string& storePath) { return storePath + ".last-poll"; }

 private:
  std::string path_;
  int fd_ = -1;
  volatile std::int64_t* mapped_ = nullptr;
};

class Recorder {
 public:
  using Log = std::function<void(const std::string&)>;
  Recorder(Store& store, LastPollMark& mark, int keepDays, Log log)
      : store_(store), mark_(mark), keepDays_(keepDays), log_(std::move(log)) {}

  // Opens the store and ends what the last recorder left open. Never fails: a store that
  // cannot open now is tried again with the next change.
  void start(std::int64_t now);

  void poll(const Poll& poll);
  void prepareForSleep(bool sleeping, std::int64_t wall);
  void silent();

  size_t pending() const { return pending_.size(); }
  size_t transactions() const { return transactions_; }

 private:
  void take(std::vector<Change> changes, std::int64_t now);
  void pruneWhenDue(std::int64_t now);

  Store& store_;
  LastPollMark& mark_;
  int keepDays_;
  Log log_;
  Tracker tracker_;
  std::vector<Change> pending_;
  bool failing_ = false;
  std::string lastFault_;
  std::int64_t prunedAt_ = 0;
  size_t transactions_ = 0;
};

}  // namespace history
