// The status as Prometheus' text exposition format, for the node exporter's textfile collector:
// whether the module runs, what keeps the machine awake and by which applications, the timers
// and the time left. Label values are bounded: no reasons, pids or uids, and at most
// kMostApplications application series, up to half of them for each kind (a kind with fewer
// leaves its places to the other), those with the most rows first, then by name; the rest are
// counted under app="other". Beside them, the counters of the record (history/fleet.h), where
// there is one.
#pragma once

#include <optional>
#include <string>

#include "history/fleet.h"
#include "status/status.h"

namespace host {

inline constexpr size_t kMostApplications = 20;

// Prometheus' text format (--textfile), or OpenMetrics (--openmetrics, ended by "# EOF"). They
// differ in how a counter is named in its TYPE and HELP (OpenMetrics names the family, without
// "_total") and in HELP's escapes (OpenMetrics escapes double quotes too).
enum class MetricsFormat { Prometheus, OpenMetrics };

// Every metric with its HELP and TYPE, each series labelled with `user`, so that the files of
// several users in one folder never hold the same series. The status's are gauges; the
// record's counts, where given, are counters.
std::string metricsExposition(const Status& status, const std::string& user,
                              const std::optional<history::FleetCounts>& recorded = std::nullopt,
                              MetricsFormat format = MetricsFormat::Prometheus);

// `text` as a label value: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text);

}  // namespace host
