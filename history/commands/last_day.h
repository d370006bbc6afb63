// The history's chart, of the last 24 hours or of a time of its own, opened in the user's viewer
// of SVG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A time of the history to chart, seconds since the epoch.
struct ChartWindow {
  std::int64_t since = 0, until = 0;
};

// The words after `hostProgram` that draw the chart of `window` into `path`, its moments in
// local time as --since and --until read them ("2026-12-18 23:10:05"); the last 24 hours
// without one.
std::vector<std::string> chartArguments(const std::string& path,
                                        const std::optional<ChartWindow>& window);

// Draws the chart of `window` (the last 24 hours without one) into the user's runtime folder
// and opens it with the desktop's default application for SVG, both in the background of the
// default main context: false, with why, when the drawing cannot start; what fails later is
// said on standard error.
bool openChart(const std::string& hostProgram, const std::optional<ChartWindow>& window,
               std::string& whyNot);
inline bool openLastDayChart(const std::string& hostProgram, std::string& whyNot) {
  return openChart(hostProgram, std::nullopt, whyNot);
}

}  // namespace host
