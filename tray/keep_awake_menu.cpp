#include "tray/keep_awake_menu.h"

#include <algorithm>

#include "platform/base/duration.h"
#include "status/status_model.h"

namespace tray {

void addKeepAwake(TrayView& view, const KeepAwakeState& state) {
  namespace id = menu_id;
  using Action = MenuItem::Action;
  // One entry whose submenu holds the choices, so that the menu stays short on a small screen.
  MenuItem entry{id::kKeepAwakeHeadline, "Keep awake", "", true, false, Action::None};
  const auto item = [&entry](int itemId, const std::string& label, Action action, int toggle = -1,
                             bool enabled = true) {
    MenuItem choice{itemId, label, "", enabled, false, action};
    choice.toggleState = toggle;
    entry.submenu.push_back(std::move(choice));
  };
  if (state.holding) {
    entry.label = "Keep awake: " +
                  (state.secondsLeft ? platform::durationText(*state.secondsLeft,
                                                              platform::DurationWords::MinutesUp) +
                                           " left"
                                     : std::string("until you turn it off"));
    entry.toggleState = 1;
    item(id::kKeepAwakeStop, "Stop keeping awake", Action::KeepAwakeStop);
    item(id::kKeepAwakeDisplay, "and the display", Action::None, state.display ? 1 : 0, false);
    view.iconName = kKeptIcon;
    view.status = "Active";
  } else {
    item(id::kKeepAwake30Minutes, "for 30 minutes", Action::KeepAwake30Minutes);
    item(id::kKeepAwake1Hour, "for 1 hour", Action::KeepAwake1Hour);
    item(id::kKeepAwake2Hours, "for 2 hours", Action::KeepAwake2Hours);
    item(id::kKeepAwakeUntilOff, "until I turn it off", Action::KeepAwakeUntilOff);
    item(id::kKeepAwakeDisplay, "and the display", Action::KeepAwakeDisplay, state.display ? 1 : 0);
  }
  const auto quit = std::find_if(view.menu.begin(), view.menu.end(), [](const MenuItem& each) {
    return each.id == id::kSeparatorBeforeQuit;
  });
  const MenuItem separator{id::kKeepAwakeSeparator, "", "", true, true, Action::None};
  const auto after = view.menu.insert(view.menu.insert(quit, separator) + 1, std::move(entry)) + 1;
  // While it holds, a line under it, greyed as a subtitle is: there is nothing to choose there.
  if (state.holding) {
    view.menu.insert(after,
                     {id::kKeepAwakeCost, host::kKeepAwakeCost, "", false, false, Action::None});
  }
}

std::optional<KeepAwakeTime> keepAwakeTimeOf(MenuItem::Action action) {
  switch (action) {
    case MenuItem::Action::KeepAwake30Minutes:
      return KeepAwakeTime{30 * 60};
    case MenuItem::Action::KeepAwake1Hour:
      return KeepAwakeTime{60 * 60};
    case MenuItem::Action::KeepAwake2Hours:
      return KeepAwakeTime{2 * 60 * 60};
    case MenuItem::Action::KeepAwakeUntilOff:
      return KeepAwakeTime{};
    default:
      return std::nullopt;
  }
}

}  // namespace tray
