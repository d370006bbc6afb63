#include "tray/last_day_section.h"

#include <algorithm>

#include "history/last_day.h"

namespace tray {

void addLastDaySection(TrayView& view, const std::vector<std::string>& lines) {
  std::vector<MenuItem> section;
  section.push_back({menu_id::kSeparatorBeforeLastDay, "", "", true, true, MenuItem::Action::None});
  section.push_back(
      {menu_id::kLastDayTitle, history::kLastDayTitle, "", false, false, MenuItem::Action::None});
  if (lines.empty()) {
    section.push_back({menu_id::kFirstLastDayLine, "Nothing the record shows", "", false, false,
                       MenuItem::Action::None});
  }
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    section.push_back({menu_id::kFirstLastDayLine + static_cast<int>(i), menuLabel(lines[i]), "",
                       false, false, MenuItem::Action::None});
  }
  section.push_back({menu_id::kOpenChart, history::kOpenChartLabel, "x-office-presentation", true,
                     false, MenuItem::Action::OpenChart});
  const auto quit = std::find_if(view.menu.begin(), view.menu.end(), [](const MenuItem& item) {
    return item.id == menu_id::kSeparatorBeforeQuit;
  });
  view.menu.insert(quit, section.begin(), section.end());
}

}  // namespace tray
