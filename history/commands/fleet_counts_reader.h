// The record's counts for the metrics, read on a thread of their own once a minute: the read
// is of the whole store, too long for a host's main loop.
#pragma once

#include <mutex>
#include <optional>

#include "history/record.h"
#include "platform/base/scheduler.h"

namespace history {

class FleetCountsReader {
 public:
  // Reads once before it returns, so that the first metrics have the counts, then once a
  // minute in the background.
  FleetCountsReader();
  FleetCountsReader(const FleetCountsReader&) = delete;
  FleetCountsReader& operator=(const FleetCountsReader&) = delete;

  // The counts last read (nothing without a record); true the first time after they changed.
  bool take(std::optional<FleetCounts>& counts);

 private:
  void read();

  std::mutex mutex_;
  std::optional<FleetCounts> counts_;
  bool changed_ = false;
  // Last, so that it is stopped (its run waited for) before the counts go.
  platform::BackgroundActivityScheduler scheduler_{"lumox.fleet-counts"};
};

}  // namespace history
