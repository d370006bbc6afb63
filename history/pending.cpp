/*
 * Keeps changes in order with a running estimate of their bytes, which full() holds against the
 * limit. add() folds a holders change into the last one kept where it can; addFirst() does not
 * fold, so its caller must pass older changes, already in order.
 */
#include "history/pending.h"

#include <algorithm>

namespace history {
namespace {

// What a change costs in memory, near enough.
size_t bytesOf(const Change& change) {
  size_t bytes = sizeof(Change);
  for (const Holder& holder : change.holders) {
    bytes += sizeof(Holder) + holder.app.size() + holder.reason.size();
  }
  return bytes;
}

// The same applications and kinds, whatever the reasons (both sorted, so in the same order).
bool sameApplications(const std::vector<Holder>& a, const std::vector<Holder>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Holder& x, const Holder& y) {
    return x.app == y.app && x.kind == y.kind;
  });
}

}  // namespace

void PendingChanges::add(Change change) {
  if (change.type == Change::Type::Holders) {
    const auto last = std::find_if(changes_.rbegin(), changes_.rend(), [](const Change& kept) {
      return kept.type == Change::Type::Holders;
    });
    // The kept change keeps its own time: Steam at 100 with reason "a", then at 105 with "b",
    // stays one change at 100 with "b". A second state at the same moment replaces the first,
    // whatever its applications.
    if (last != changes_.rend() &&
        (last->at == change.at || sameApplications(last->holders, change.holders))) {
      bytes_ -= bytesOf(*last);
      last->holders = std::move(change.holders);
      bytes_ += bytesOf(*last);
      return;
    }
  }
  // Counted before the move, which takes the holders away.
  bytes_ += bytesOf(change);
  changes_.push_back(std::move(change));
}

void PendingChanges::addFirst(std::vector<Change> changes) {
  for (const Change& change : changes) bytes_ += bytesOf(change);
  changes_.insert(changes_.begin(), std::make_move_iterator(changes.begin()),
                  std::make_move_iterator(changes.end()));
}

void PendingChanges::clear() {
  changes_.clear();
  bytes_ = 0;
}

}  // namespace history
