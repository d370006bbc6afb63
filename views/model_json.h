// The status model as one JSON line (lumox-host --model), for an indicator that only lays it
// out: the texts the terminal, the bars and the tray show, in the same words.
#pragma once

#include <functional>
#include <string>

#include "status/status_model.h"

namespace host {

// A row's icon by its application: a desktop entry's Icon=, or empty.
using IconOf = std::function<std::string(const std::string& application)>;

// {"state", "running", "headline", "systemSleepPrevented", "displaySleepPrevented",
//  "rows": [{"application", "effect", "reason", "detail", "icon"}] (the first kMenuRows),
//  "more" (what follows them: "and 1,980 more", or empty), "note",
//  "countdowns": [{"what": "system" | "display", "text", "seconds"}] (those that say something;
//  seconds null where the text gives a reason), "timers": [{"label", "value", "text"}],
//  "idlePercent", "keepAwake": {"cost": what Keep awake says under its entry while it holds},
//  "history": {"title", "lines": [the last day's top lines], "chart"}}.
// Without seconds, those and the idle percent are null and -1.
std::string modelJson(const StatusModel& model, const IconOf& iconOf,
                      const std::vector<std::string>& lastDay, bool withSeconds = true);

// Whether `a` and `b` say the same. The seconds behind the countdowns and the idle percent go
// on every second and are left aside: a line is worth printing when a text changes.
bool saysTheSame(const StatusModel& a, const StatusModel& b);

}  // namespace host
