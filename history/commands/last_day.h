// The chart of the last 24 hours, opened in the user's viewer of SVG.
#pragma once

#include <string>

namespace host {

// Draws the chart of the last 24 hours into the user's runtime folder and opens it with the
// desktop's default application for SVG, both in the background of the default main context:
// false, with why, when the drawing cannot start; what fails later is said on standard error.
bool openLastDayChart(const std::string& hostProgram, std::string& whyNot);

}  // namespace host
