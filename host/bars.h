// The status as status bars read it. The rows are applications' free text: nothing in them
// may be taken for a bar's markup or formatting.
#pragma once

#include <string>

#include "host/status.h"

namespace host {

// One line for Waybar's custom module with `return-type: json`: text, alt and class (the state
// name), tooltip (rows and timers). Waybar reads text and tooltip as Pango markup, so &, <
// and > are escaped.
std::string waybarLine(const Status& status);

// One plain line for Polybar (`tail = true`) and i3blocks (`interval=persist`): the summary,
// the first row's name and how many more, the timers. Polybar takes "%{" for a formatting
// tag, so a "%" of the module's texts is shown as "％" (U+FF05); controls as U+FFFD.
std::string barLine(const Status& status);

}  // namespace host
