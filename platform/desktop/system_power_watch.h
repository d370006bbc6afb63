// What the system bus tells about sleeping: the power source (UPower) and logind's idle action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/glib/handles.h"

namespace platform {

struct LogindIdleAction {
  std::string action;      // IdleAction: "suspend", "ignore", ...
  uint64_t delayUsec = 0;  // IdleActionUSec
};

struct SystemPowerState {
  bool onBattery = false;                // UPower's OnBattery; false when it cannot be told
  std::optional<LogindIdleAction> idle;  // nothing when logind does not answer
};

// The state as of this call, without asking the bus each time: one connection to the system
// bus is kept, and what it signals between calls is taken in at the next one.
//   - OnBattery is asked once, then followed through UPower's PropertiesChanged.
//   - IdleAction and IdleActionUSec never change while logind runs, except when it reloads
//     its configuration, which it does not signal: they are asked again when logind's bus name
//     changes owner, and when the last answer is a minute old.
// Any service asked anew when its name changes owner; each call waits at most a quarter of a
// second. Safe from any thread.
SystemPowerState systemPowerState();

}  // namespace platform
