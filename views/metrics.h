// The status as Prometheus' text exposition format, for the node exporter's textfile collector:
// whether the module runs, what keeps the machine awake and by which applications, the timers
// and the time left. Label values are bounded: no reasons, pids or uids, and at most
// kMostApplications application series, up to half of them for each kind (a kind with fewer
// leaves its places to the other), those with the most rows first, then by name; the rest are
// counted under app="other".
#pragma once

#include <string>

#include "status/status.h"

namespace host {

inline constexpr size_t kMostApplications = 20;

// Every metric with its HELP and TYPE (all gauges), each series labelled with `user`, so that
// the files of several users in one folder never hold the same series.
std::string metricsExposition(const Status& status, const std::string& user);

// `text` as a label value: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text);

}  // namespace host
