// When the machine and its display will sleep if nobody touches them: each idle timer less the
// time the user has been idle, as the desktop counts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/values/plist_value.h"

namespace module {

// Seconds until an idle timer of `timerSeconds` fires: the timer less `idle`, never below 0.
// Nothing when the timer is off (0) or unknown, the idle time unknown, or something prevents
// what the timer would do.
std::optional<int32_t> secondsLeft(std::optional<int64_t> timerSeconds,
                                   std::optional<std::chrono::milliseconds> idle, bool prevented);

// Whether the system timer of the power `settings` counts from logind's idle hint.
bool countsFromIdleHint(const std::optional<platform::PlistValue>& settings);

// Where the idle times come from; each is asked only when a key needs it.
struct IdleSources {
  std::function<std::optional<std::chrono::milliseconds>()> sessionIdleTime;
  std::function<std::optional<std::chrono::milliseconds>()> timeSinceIdleHint;
};

// Sets "systemSleepIn" and "displaySleepIn" in `response` from the power `settings` (their
// timers in seconds, and what the system timer counts from) and the idle time. The display
// sleeps unless something holds the display awake; the system sleeps unless anything is held
// off at all, since an idle inhibitor stops the idle count that leads to sleep, on GNOME and KDE
// as well. A key that cannot be told is left out.
void addTimeLeft(platform::PlistDictionary& response,
                 const std::optional<platform::PlistValue>& settings, const IdleSources& idle,
                 bool systemSleepPrevented, bool displaySleepPrevented);

// Sets "idleSeconds" in `response`: the idle time that the system timer of `settings` counts
// against (logind's idle hint where it counts from that, else the session's), whatever holds
// the machine awake; left out when no source can tell it.
void addIdleTime(platform::PlistDictionary& response,
                 const std::optional<platform::PlistValue>& settings, const IdleSources& idle);

}  // namespace module
