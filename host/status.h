// What a host shows of the module at a glance: whether it runs, what it keeps awake, which
// rows say why, and the two sleep timers. Every view of a host (terminal, bars, tray) is made
// from this, so they all show the same state.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "host/view.h"
#include "platform/plist_value.h"

namespace host {

struct Status {
  enum class Phase { Waiting, Running, NotRunning };

  Phase phase = Phase::Waiting;
  bool systemSleepPrevented = false;
  bool displaySleepPrevented = false;
  std::vector<Row> rows;
  std::optional<std::string> rowsError;  // why the rows could not be read
  std::optional<std::string> systemSleep, displaySleep;
  std::time_t lastPoll = 0;  // when the last data notification came

  bool operator==(const Status&) const = default;
};

// The module counts as not running once no data notification came for three of its
// five-second intervals.
inline constexpr int kNotRunningAfterSeconds = 15;

// The status after a data notification with `payload` at `now`.
Status statusOf(const platform::PlistDictionary& payload, std::time_t now);

// Marks the module as not running when no data notification came for three intervals (since
// `started` when none came at all); true when that changed the status.
bool markNotRunningWhenSilent(Status& status, std::time_t started, std::time_t now);

// What every view tells first: whether the module runs and what it keeps awake.
enum class State { Waiting, NotRunning, DisplayAwake, SystemAwake, Idle };
State stateOf(const Status& status);

// One word for the state, for style sheets and icon sets: "display" (display sleep
// prevented), "sleep" (only system sleep prevented), "idle" (nothing prevents sleep),
// "stopped", "waiting".
std::string stateName(const Status& status);
// A short text for a bar: "Display kept awake (2)", "Sleep prevented (1)", "Can sleep",
// "Lumox is not running", "Waiting for Lumox".
std::string summary(const Status& status);
// The lines of a tooltip or menu: the rows, then the two timers.
std::vector<std::string> detailLines(const Status& status);

}  // namespace host
