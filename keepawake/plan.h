// Which of the desktop's interfaces a hold goes through: the one the desktop itself honours.
#pragma once

#include <cstdint>
#include <string>

namespace keepawake {

// The GNOME session manager's inhibit flags.
inline constexpr uint32_t kGnomeSuspend = 4, kGnomeIdle = 8;

struct Plan {
  // GNOME's session manager, where it runs: its settings daemon and shell follow its
  // inhibitors, and it takes the logind lock in the user's name itself.
  bool gnomeSession = false;
  uint32_t gnomeFlags = 0;
  // Elsewhere logind (mode block, held by its descriptor) ...
  std::string logindWhat;  // "sleep", or "sleep:idle" for the display
  // ... and for the display the screensaver's inhibitor where one serves it (KDE, XFCE).
  bool screenSaver = false;
  std::string description() const;  // "the GNOME session manager", "logind and the screensaver"
};

// `gnomeSessionRuns`, `screenSaverRuns`: whether those services own their names on the session
// bus; `display`: the display stays on as well.
Plan choosePlan(bool gnomeSessionRuns, bool screenSaverRuns, bool display);

}  // namespace keepawake
