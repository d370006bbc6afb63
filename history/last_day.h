// The history's "Last 24 hours", as the hosts' menus show it: the top three, worked out again
// once a minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"
#include "history/store.h"

namespace history {

inline constexpr const char* kLastDayTitle = "Last 24 hours";
inline constexpr const char* kOpenChartLabel = "Open the chart";
// The section is worked out again this often.
inline constexpr int kLastDayRefreshSeconds = 60;

// The top three of the last 24 hours before `now`, "Steam kept it awake 6 h 10 min"; none
// without a record. Fit for a main loop: a store that is locked is hardly waited for, and
// gives the lines it gave last.
std::vector<std::string> lastDayLines(std::int64_t now);

// Whether the user turned the history off: $XDG_CONFIG_HOME/lumox/no-history exists.
bool historyTurnedOff();

// Whether the user turned the recorder's notifications off: $XDG_CONFIG_HOME/lumox/
// no-notifications exists.
bool notificationsTurnedOff();

// The user's store, opened for reading: there or not, and when there, open or locked for now
// (a lock held longer than `busyMilliseconds`, or a store that cannot be read).
class UserStore {
 public:
  explicit UserStore(int busyMilliseconds);
  bool exists() const { return exists_; }
  bool isOpen() const { return store_ && store_->isOpen(); }
  Store& store() { return *store_; }
  // The record from `since` to `until`, as far as the last poll covers it; nothing when the
  // store is not open or cannot be read.
  std::optional<Record> read(std::int64_t since, std::int64_t until);

 private:
  bool exists_ = false;
  std::optional<Store> store_;
};

// The record from `since` to `until` in the user's store, as far as the last poll covers it;
// nothing without a store, or when it stays locked for `busyMilliseconds`.
std::optional<Record> readRecord(std::int64_t since, std::int64_t until, int busyMilliseconds);

}  // namespace history
