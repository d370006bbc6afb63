#include "tray/tray_model.h"

#include "host/view.h"

namespace tray {

std::string menuLabel(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

TrayView trayView(const host::StatusModel& model, const IconLookup& iconOf, bool hideWhenIdle) {
  TrayView view;
  const bool awake =
      model.state == host::State::DisplayAwake || model.state == host::State::SystemAwake;
  view.iconName = model.state == host::State::DisplayAwake  ? "lumox-display"
                  : model.state == host::State::SystemAwake ? "lumox-sleep"
                                                            : "lumox-idle";
  view.status = awake || !hideWhenIdle ? "Active" : "Passive";
  view.tooltipTitle = "Lumox: " + model.headline;
  for (const std::string& line : model.lines()) {
    if (!view.tooltipBody.empty()) view.tooltipBody += "\n";
    view.tooltipBody += host::markupEscaped(line);
  }

  int id = 1;
  const auto add = [&](MenuItem item) {
    item.id = id++;
    view.menu.push_back(std::move(item));
  };
  const auto text = [&](const std::string& label) {
    add({0, menuLabel(label), "", false, false, MenuItem::Action::None});
  };
  const auto separator = [&] { add({0, "", "", true, true, MenuItem::Action::None}); };
  if (!model.running()) {
    text(model.headline);
    if (model.state == host::State::NotRunning) {
      add({0, "Start", "media-playback-start", true, false, MenuItem::Action::Start});
    }
  } else {
    for (const host::StatusModel::Row& row : model.rows) {
      std::string icon = iconOf ? iconOf(row.application) : "";
      add({0, menuLabel(row.line()), icon.empty() ? kGenericApplicationIcon : icon, true, false,
           MenuItem::Action::None});
    }
    if (!model.note.empty()) text(model.note);
    separator();
    for (const std::string* countdown : {&model.systemCountdown, &model.displayCountdown}) {
      if (!countdown->empty()) text(*countdown);
    }
    for (const host::StatusModel::Timer& timer : model.timers) text(timer.line());
  }
  separator();
  add({0, "Quit Lumox", "application-exit", true, false, MenuItem::Action::Quit});
  return view;
}

}  // namespace tray
