#include "history/fleet.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "history/last_day.h"
#include "history/store.h"

namespace history {

FleetCounts fleetCounts(const Summary& summary) {
  FleetCounts counts;
  for (const char* source : kWakeSources) counts.wakes[source] = 0;
  FleetCounts found;
  found.sleeps = static_cast<std::int64_t>(summary.sleeps.size());
  for (const PeriodSpan& sleep : summary.sleeps) {
    if (sleep.wake) ++found.wakes[sleep.wake->source];
  }
  found.failedSuspends = static_cast<std::int64_t>(summary.failedSuspends.size());
  for (const AwaySummary& away : summary.away) {
    std::map<std::pair<std::string, Kind>, std::vector<std::pair<std::int64_t, std::int64_t>>>
        spans;
    for (const Span& held : away.heldBy) {
      spans[{held.holder.app, held.holder.kind}].emplace_back(held.from, held.to);
    }
    for (auto& [key, list] : spans) found.heldWhileAway[key] += coveredSeconds(std::move(list));
  }
  addCounts(counts, found);
  return counts;
}

void addCounts(FleetCounts& counts, const FleetCounts& more) {
  counts.sleeps += more.sleeps;
  for (const auto& [source, n] : more.wakes) {
    // A store holds what any build wrote: a source this one does not know is "other", so that
    // the label's values stay these few.
    const bool known =
        std::find_if(std::begin(kWakeSources), std::end(kWakeSources),
                     [&](const char* name) { return source == name; }) != std::end(kWakeSources);
    counts.wakes[known ? source : "other"] += n;
  }
  counts.failedSuspends += more.failedSuspends;
  for (const auto& [key, seconds] : more.heldWhileAway) counts.heldWhileAway[key] += seconds;
}

std::optional<FleetCounts> readFleetCounts(std::int64_t now, const std::optional<FleetCounts>& last,
                                           int busyMilliseconds) {
  if (historyTurnedOff()) return std::nullopt;
  UserStore store(busyMilliseconds);
  if (!store.exists()) return std::nullopt;
  if (!store.isOpen()) return last;
  // What the recorder dropped, and all it has not dropped yet, in one snapshot: a prune between
  // them would count what it dropped twice or not at all.
  std::string whyNot;
  const Store::Snapshot snapshot(store.store(), whyNot);
  if (!snapshot) return last;
  const auto dropped = store.store().droppedCounts(whyNot);
  const auto record = store.read(0, now);
  if (!dropped || !record) return last;
  FleetCounts counts = fleetCounts(summarize(*record));
  addCounts(counts, *dropped);
  return counts;
}

}  // namespace history
