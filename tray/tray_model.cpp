#include "tray/tray_model.h"

#include "host/view.h"

namespace tray {

std::string menuLabel(const std::string& text) {
  std::string out;
  for (char c : host::printable(text)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

TrayView trayView(const host::Status& status, const IconLookup& iconOf, bool hideWhenIdle) {
  TrayView view;
  const bool running = status.phase == host::Status::Phase::Running;
  const host::State state = host::stateOf(status);
  view.iconName = state == host::State::DisplayAwake  ? "lumox-display"
                  : state == host::State::SystemAwake ? "lumox-sleep"
                                                      : "lumox-idle";
  const bool awake = state == host::State::DisplayAwake || state == host::State::SystemAwake;
  view.status = awake || !hideWhenIdle ? "Active" : "Passive";
  view.tooltipTitle = "Lumox: " + host::summary(status);
  for (const std::string& line : host::detailLines(status)) {
    if (!view.tooltipBody.empty()) view.tooltipBody += "\n";
    view.tooltipBody += host::markupEscaped(line);
  }

  int id = 1;
  const auto add = [&](MenuItem item) {
    item.id = id++;
    view.menu.push_back(std::move(item));
  };
  if (!running) {
    add({0, menuLabel(host::summary(status)), "", false, false, MenuItem::Action::None});
    if (status.phase == host::Status::Phase::NotRunning) {
      add({0, "Start", "media-playback-start", true, false, MenuItem::Action::Start});
    }
    add({0, "", "", true, true, MenuItem::Action::None});
    add({0, "Quit Lumox", "application-exit", true, false, MenuItem::Action::Quit});
    return view;
  }
  for (const host::Row& row : status.rows) {
    std::string icon = iconOf ? iconOf(row.icon) : "";
    add({0, menuLabel(row.text), icon.empty() ? kGenericApplicationIcon : icon, true, false,
         MenuItem::Action::None});
  }
  if (status.rows.empty()) {
    add({0, "Nothing keeps the machine awake", "", false, false, MenuItem::Action::None});
  }
  add({0, "", "", true, true, MenuItem::Action::None});
  add({0, menuLabel("System sleep: " + status.systemSleep.value_or("not known")), "", false, false,
       MenuItem::Action::None});
  add({0, menuLabel("Display sleep: " + status.displaySleep.value_or("not known")), "", false,
       false, MenuItem::Action::None});
  add({0, "", "", true, true, MenuItem::Action::None});
  add({0, "Quit Lumox", "application-exit", true, false, MenuItem::Action::Quit});
  return view;
}

}  // namespace tray
