#include "history/fleet.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "history/last_day.h"
#include "history/recorder.h"
#include "history/store.h"

namespace history {
namespace {

// The reader runs on a host's main loop: a lock is not waited for longer than this.
constexpr int kMainLoopBusyMilliseconds = 50;

}  // namespace

FleetCounts fleetCounts(const Summary& summary) {
  FleetCounts counts;
  counts.sleeps = static_cast<std::int64_t>(summary.sleeps.size());
  for (const char* source : kWakeSources) counts.wakes[source] = 0;
  for (const PeriodSpan& sleep : summary.sleeps) {
    if (!sleep.wake) continue;
    // A store holds what any build wrote: a source this one does not know is "other", so that
    // the label's values stay these few.
    const auto known = counts.wakes.find(sleep.wake->source);
    ++(known != counts.wakes.end() ? known->second : counts.wakes["other"]);
  }
  counts.failedSuspends = static_cast<std::int64_t>(summary.failedSuspends.size());
  for (const AwaySummary& away : summary.away) {
    std::map<std::pair<std::string, Kind>, std::vector<std::pair<std::int64_t, std::int64_t>>>
        spans;
    for (const Span& held : away.heldBy) {
      spans[{held.holder.app, held.holder.kind}].emplace_back(held.from, held.to);
    }
    for (auto& [key, list] : spans) counts.heldWhileAway[key] += coveredSeconds(std::move(list));
  }
  return counts;
}

std::optional<FleetCounts> readFleetCounts(std::int64_t now,
                                           const std::optional<FleetCounts>& last) {
  if (historyTurnedOff()) return std::nullopt;
  const auto path = defaultStorePath();
  struct stat info = {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  Store store(*path);
  std::string whyNot;
  if (!store.openForReading(whyNot, kMainLoopBusyMilliseconds)) return last;
  // All of it: what the recorder has not dropped yet.
  const auto record = store.read(0, now, LastPollMark::read(*path), whyNot);
  if (!record) return last;
  return fleetCounts(summarize(*record));
}

}  // namespace history
