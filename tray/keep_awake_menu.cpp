#include "tray/keep_awake_menu.h"

#include <algorithm>

#include "host/status_model.h"

namespace tray {

void addKeepAwake(TrayView& view, const KeepAwakeState& state) {
  namespace id = menu_id;
  using Action = MenuItem::Action;
  std::vector<MenuItem> items;
  const auto item = [&](int itemId, const std::string& label, Action action, int toggle = -1,
                        bool enabled = true) {
    MenuItem entry{itemId, label, "", enabled, false, action};
    entry.toggleState = toggle;
    items.push_back(std::move(entry));
  };
  items.push_back({id::kKeepAwakeSeparator, "", "", true, true, Action::None});
  if (state.holding) {
    const std::string left = state.secondsLeft ? host::durationText(*state.secondsLeft) + " left"
                                               : "until you turn it off";
    item(id::kKeepAwakeHeadline, "Keep awake: " + left, Action::KeepAwakeStop, 1);
    item(id::kKeepAwakeDisplay, "and the display", Action::None, state.display ? 1 : 0, false);
    item(id::kKeepAwakeStop, "Stop keeping awake", Action::KeepAwakeStop);
    view.iconName = kKeptIcon;
  } else {
    item(id::kKeepAwakeHeadline, "Keep awake", Action::None, 0, false);
    item(id::kKeepAwake30Minutes, "for 30 minutes", Action::KeepAwake30Minutes);
    item(id::kKeepAwake1Hour, "for 1 hour", Action::KeepAwake1Hour);
    item(id::kKeepAwake2Hours, "for 2 hours", Action::KeepAwake2Hours);
    item(id::kKeepAwakeUntilOff, "until I turn it off", Action::KeepAwakeUntilOff);
    item(id::kKeepAwakeDisplay, "and the display", Action::KeepAwakeDisplay, state.display ? 1 : 0);
  }
  const auto quit = std::find_if(view.menu.begin(), view.menu.end(), [](const MenuItem& entry) {
    return entry.id == id::kSeparatorBeforeQuit;
  });
  view.menu.insert(quit, items.begin(), items.end());
  if (state.holding) view.status = "Active";
}

std::optional<std::optional<int>> keepAwakeSeconds(MenuItem::Action action) {
  switch (action) {
    case MenuItem::Action::KeepAwake30Minutes:
      return std::optional<int>(30 * 60);
    case MenuItem::Action::KeepAwake1Hour:
      return std::optional<int>(60 * 60);
    case MenuItem::Action::KeepAwake2Hours:
      return std::optional<int>(2 * 60 * 60);
    case MenuItem::Action::KeepAwakeUntilOff:
      return std::optional<int>();
    default:
      return std::nullopt;
  }
}

}  // namespace tray
