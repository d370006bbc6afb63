// The entries of the power settings that currentPowerSettings() answers, by name. The C library
// alone, so that a reader of the settings needs no GIO header for their names.
#pragma once

namespace platform {

// Each timer in whole minutes, rounded up (32-bit integers, 0 for never).
inline constexpr const char* kSystemSleepTimerEntry = "System Sleep Timer";
inline constexpr const char* kDisplaySleepTimerEntry = "Display Sleep Timer";

// Each timer exactly, in seconds (64-bit integers, 0 for never).
inline constexpr const char* kSystemSleepSecondsEntry = "System Sleep Seconds";
inline constexpr const char* kDisplaySleepSecondsEntry = "Display Sleep Seconds";

// What the system timer counts from: one of the two texts below.
inline constexpr const char* kSystemSleepCountsFromEntry = "System Sleep Counts From";
inline constexpr const char* kCountsFromIdleTime = "idle time";  // the session's idle time
inline constexpr const char* kCountsFromIdleHint = "idle hint";  // the time since logind's hint

}  // namespace platform
