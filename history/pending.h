// The changes the store has not taken yet, kept in memory as small as what they tell allows,
// with a bound on what they may cost.
#pragma once

#include <cstddef>
#include <vector>

#include "history/record.h"

namespace history {

// What the recorder keeps in memory at most while the store cannot take the record.
inline constexpr size_t kPendingBytesLimit = size_t{16} << 20;

class PendingChanges {
 public:
  explicit PendingChanges(size_t limitBytes = kPendingBytesLimit) : limit_(limitBytes) {}

  // Adds `change`. A state of the same applications and kinds as the last one kept, its
  // reasons changed, takes that one's place: the store's reader makes one span of them with the
  // last reason, so a reason that changes every poll costs no more than one that stays.
  void add(Change change);
  // Puts `changes` before all the others.
  void addFirst(std::vector<Change> changes);
  void clear();

  const std::vector<Change>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }
  size_t size() const { return changes_.size(); }
  size_t bytes() const { return bytes_; }
  // Past the bound: nothing more should be kept.
  bool full() const { return bytes_ > limit_; }

 private:
  std::vector<Change> changes_;
  size_t bytes_ = 0;
  size_t limit_;
};

}  // namespace history
