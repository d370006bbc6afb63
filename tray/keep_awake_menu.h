// The tray's Keep awake: its entries in the menu and its icon while it holds, as plain data.
#pragma once

#include <optional>

#include "tray/tray_model.h"

namespace tray {

namespace menu_id {
inline constexpr int kKeepAwakeSeparator = 20, kKeepAwakeHeadline = 21, kKeepAwake30Minutes = 22,
                     kKeepAwake1Hour = 23, kKeepAwake2Hours = 24, kKeepAwakeUntilOff = 25,
                     kKeepAwakeDisplay = 26, kKeepAwakeStop = 27, kKeepAwakeCost = 28;
}  // namespace menu_id

struct KeepAwakeState {
  bool holding = false;
  std::optional<int> secondsLeft;  // none: until it is turned off
  bool display = false;            // the hold, or the choice for the next one, takes the display
  bool operator==(const KeepAwakeState&) const = default;
};

// The icon of a view while the tray's own hold runs.
inline constexpr const char* kKeptIcon = "lumox-kept";

// `view` with the Keep awake entry before Quit, its submenu the times to choose from and "and
// the display"; while it holds, checked with the time left, its submenu "Stop keeping awake",
// a line under it that says what it costs (kKeepAwakeCost); and then the icon of a hold of
// ours.
void addKeepAwake(TrayView& view, const KeepAwakeState& state);

// A time to choose from: its seconds, 0 for until turned off.
struct KeepAwakeTime {
  int seconds = 0;
};
// The time that `action` chooses; nothing for other actions.
std::optional<KeepAwakeTime> keepAwakeTimeOf(MenuItem::Action action);

}  // namespace tray
