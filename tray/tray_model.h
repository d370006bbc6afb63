// What the tray shows of the status model: its icon, its tooltip and its menu, as plain data.
// Texts from the module are applications' free text: the menu's labels keep their underscores
// (a dbusmenu label takes "_" for a mnemonic) and the tooltip is escaped (trays read it as
// markup).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/status_model.h"

namespace tray {

struct MenuItem {
  enum class Action { None, Quit, Start };
  int id = 0;
  std::string label;     // as dbusmenu shows it
  std::string iconName;  // empty: none
  bool enabled = true;
  bool separator = false;
  Action action = Action::None;
  bool operator==(const MenuItem&) const = default;
};

struct TrayView {
  std::string iconName;  // lumox-idle, lumox-sleep, lumox-display
  std::string status;    // SNI Status: Active, or Passive when idle and the user wants it hidden
  std::string tooltipTitle;
  std::string tooltipBody;
  std::vector<MenuItem> menu;
  bool operator==(const TrayView&) const = default;
};

// The icon of the application a row names (its icon name); empty when none is known.
using IconLookup = std::function<std::string(const std::string& applicationName)>;

// Panels hide a Passive item (GNOME's AppIndicator extension, Waybar by default), and with it
// the timers, Start and Quit; so the item is Active in every state unless `hideWhenIdle`, when
// it is Passive while nothing keeps the machine awake.
TrayView trayView(const host::StatusModel& model, const IconLookup& iconOf, bool hideWhenIdle);

// "_" doubled, so dbusmenu shows it and takes nothing for a mnemonic.
std::string menuLabel(const std::string& text);

inline constexpr const char* kGenericApplicationIcon = "application-x-executable";

}  // namespace tray
