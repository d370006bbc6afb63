#include "history/commands/fleet_counts_reader.h"

#include <ctime>

#include "history/fleet.h"
#include "history/last_day.h"

namespace history {

FleetCountsReader::FleetCountsReader() {
  read();
  changed_ = false;  // what the first read gave is what take() starts from
  scheduler_.setRepeats(true);
  scheduler_.setInterval(kLastDayRefreshSeconds);
  bool first = true;  // the scheduler's first run comes at once: that read was just done
  scheduler_.scheduleWithBlock([this, first](const auto& done) mutable {
    if (!first) read();
    first = false;
    done(platform::ActivityResult::Finished);
  });
}

bool FleetCountsReader::take(std::optional<FleetCounts>& counts) {
  const std::lock_guard lock(mutex_);
  counts = counts_;
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

void FleetCountsReader::read() {
  std::optional<FleetCounts> last;
  {
    const std::lock_guard lock(mutex_);
    last = counts_;
  }
  // Off the main loop, a store that the recorder holds a while may be waited for.
  auto counts = readFleetCounts(std::time(nullptr), last, 2000);
  const std::lock_guard lock(mutex_);
  if (counts == counts_) return;
  counts_ = std::move(counts);
  changed_ = true;
}

}  // namespace history
