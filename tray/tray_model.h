// What the tray shows of the status model: its icon, its tooltip and its menu, as plain data.
// Texts from the module are applications' free text: the menu's labels keep their underscores
// (a dbusmenu label takes "_" for a mnemonic) and the tooltip is escaped (trays read it as
// markup).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "status/status_model.h"

namespace tray {

struct MenuItem {
  enum class Action {
    None,
    Quit,
    Start,
    ShowAllRows,
    OpenChart,
    // Keep awake (tray/keep_awake_menu.h)
    KeepAwake30Minutes,
    KeepAwake1Hour,
    KeepAwake2Hours,
    KeepAwakeUntilOff,
    KeepAwakeDisplay,
    KeepAwakeStop
  };
  int id = 0;
  std::string label;     // as dbusmenu shows it
  std::string iconName;  // empty: none
  bool enabled = true;
  bool separator = false;
  Action action = Action::None;
  int toggleState = -1;                // a check mark: 1 checked, 0 not; -1 none
  std::vector<MenuItem> submenu = {};  // the items of its submenu; empty: none
  bool operator==(const MenuItem&) const = default;
};

// Menu ids stay with what they mean, whatever else the menu shows: a click that a host sends
// after the menu changed reaches the item it was meant for or none, and a host that keeps what
// it learnt about an id (Plasma does) never shows one item's state on another.
namespace menu_id {
inline constexpr int kQuit = 1, kStart = 2, kHeadline = 3, kNote = 4, kSeparatorBeforeTimers = 5,
                     kSeparatorBeforeQuit = 6, kSystemCountdown = 7, kDisplayCountdown = 8,
                     kFirstTimer = 9,  // the timers in the model's order, system then display
    kMoreRows = 11;
inline constexpr int kFirstRow = 100;  // rows get theirs from RowIds
}  // namespace menu_id

// The ids of the rows: each row gets one the first time it is shown and keeps it while it
// stays; one that goes away is forgotten, and an id is never given twice, so an old id names
// nothing. A row is what it says (application, effect and reason), and the second of two
// rows that say the same is told from the first by its place among them.
class RowIds {
 public:
  std::vector<int> idsOf(const std::vector<host::StatusModel::Row>& rows);

 private:
  std::map<std::pair<std::string, int>, int> ids_;
  int next_ = menu_id::kFirstRow;
};

// How the host reads the tooltip's body. Qt's hosts (KDE Plasma, LXQt) take it for rich text
// where it looks like some, and as plain text otherwise, so it is always rich text there, with
// <br/> between lines; GTK's (xfce4-panel, Waybar) read Pango markup, which has no <br/> and
// breaks lines at a newline.
enum class TooltipMarkup { Pango, RichText };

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
// it is Passive while nothing keeps the machine awake. The rows' ids come from `rowIds`, which
// the caller keeps from view to view (without it they are numbered from kFirstRow).
TrayView trayView(const host::StatusModel& model, const IconLookup& iconOf, bool hideWhenIdle,
                  RowIds* rowIds = nullptr, TooltipMarkup markup = TooltipMarkup::Pango);

// "_" doubled, so dbusmenu shows it and takes nothing for a mnemonic.
std::string menuLabel(const std::string& text);

// The lines of a tooltip's body, each escaped, as `markup` breaks lines.
std::string tooltipBody(const std::vector<std::string>& lines, TooltipMarkup markup);

inline constexpr const char* kGenericApplicationIcon = "application-x-executable";

}  // namespace tray
