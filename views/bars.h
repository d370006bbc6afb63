// The status as status bars read it. The rows are applications' free text: nothing in them
// may be taken for a bar's markup or formatting.
#pragma once

#include <string>

#include "status/status_model.h"

namespace host {

// One line for Waybar's custom module with `return-type: json`: text (the headline), alt and
// class (the state name), tooltip (the model's lines), and percentage (how far through the idle
// timer that fires first the user is) when it is known. Waybar reads text and tooltip as Pango
// markup, so &, < and > are escaped.
// alt and class are "kept" while Lumox's own hold (lumox-host --keep-awake) is all that keeps
// the machine awake.
std::string waybarLine(const StatusModel& model);

// Whether every row that keeps something awake is a hold of ours, and there is one.
bool keptAwakeByUsAlone(const StatusModel& model);

// One plain line for Polybar (`tail = true`) and i3blocks (`interval=persist`): the headline,
// the first row's application and how many more, the countdowns, the timers that are known. Polybar
// takes "%{" for a formatting tag, so a "%" of the module's texts is shown as "％" (U+FF05).
std::string barLine(const StatusModel& model);

// Every row, for a person reading the whole list (lumox-host --rows, through a pager): the
// headline with the count first, then each row's line, a blank line between the model's groups
// (the system, the display, the rest), then what the module left out or the note. Plain text.
std::string allRowsText(const StatusModel& model);

}  // namespace host
