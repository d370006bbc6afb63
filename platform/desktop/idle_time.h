// How long the user has left the session untouched, as the desktop counts it for its own idle
// timers. A call asks the session or system bus at most once or twice, waits at most a quarter
// of a second for each answer and spawns nothing; nothing comes back when no source answers,
// never a guess.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// The session's idle time: under GNOME (XDG_CURRENT_DESKTOP) mutter's
// org.gnome.Mutter.IdleMonitor, followed through its watches (platform/mutter_idle.h, no call
// at most polls); elsewhere org.freedesktop.ScreenSaver GetSessionIdleTime, asked each time
// (KDE answers in milliseconds, and 0, or an error, on Wayland, where it cannot tell: 0 counts
// as unknown).
std::optional<std::chrono::milliseconds> sessionIdleTime();

// How long logind has held this session idle (its IdleHint, since IdleSinceHintMonotonic):
// logind's own idle action counts from there. Nothing while the hint is off.
std::optional<std::chrono::milliseconds> timeSinceIdleHint();

// Sends the question that `timeSinceIdleHint` asks, without waiting for its answer: a call of
// that within a second reads the answer, which has come meanwhile, instead of asking and
// waiting. For a caller that knows it will ask, and has other work first.
void askIdleHintAhead();

}  // namespace platform
