// The tray menu's "Last 24 hours": the history's top three and an item that opens its chart,
// just above Quit. Its ids are its own, apart from the rows' and the status's.
#pragma once

#include <string>
#include <vector>

#include "tray/tray_model.h"

namespace tray {

namespace menu_id {
inline constexpr int kSeparatorBeforeLastDay = 30, kLastDayTitle = 31, kFirstLastDayLine = 32,
                     kOpenChart = 35;  // after the three lines
}  // namespace menu_id

void addLastDaySection(TrayView& view, const std::vector<std::string>& lines);

}  // namespace tray
