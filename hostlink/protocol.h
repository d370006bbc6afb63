// What the module and its host say to each other: notification names and payload keys.
#pragma once

#include <cstdint>

#include "platform/values/plist_value.h"

namespace hostlink {

// The module polls, and posts a data notification, this often; a host that has heard nothing
// for three intervals takes it for not running.
inline constexpr int kPollIntervalSeconds = 5;
inline constexpr int kSilentIntervalsBeforeNotRunning = 3;

// Module to host.
inline constexpr const char* kFeaturesNotification = "qelo_LUMOX_features";
inline constexpr const char* kDataNotification = "qelo.LumoxGotdata";
// Host to module.
inline constexpr const char* kKillNotification = "qelo.LumoxKill";

// Features payload.
inline constexpr const char* kSupportsSpacesKey = "supportsSpaces";
inline constexpr const char* kSpaceChangerKey = "spaceChanger";
inline constexpr const char* kSpaceHideKey = "spaceHide";
inline constexpr const char* kSpacesNotification = "qelo_LUMOX_spaces";
inline constexpr const char* kSpaceHideNotification = "qelo_LUMOX_spaceHide";

// Response dictionary (data notification).
inline constexpr const char* kSystemSleepFlagKey = "iMacLblColor";
inline constexpr const char* kDisplaySleepFlagKey = "displayLblColor";
inline constexpr const char* kHeightKey = "height";
// The table's height in "height": kRowHeight for each row, and kHeightBase besides.
inline constexpr int32_t kRowHeight = 35;
inline constexpr int32_t kHeightBase = 1;
inline constexpr const char* kOutputKey = "output";
inline constexpr const char* kDataKey = "data";
inline constexpr const char* kSystemSleepKey = "systemSleep";
inline constexpr const char* kDisplaySleepKey = "displaySleep";
// Seconds until the desktop's idle timers would put the system, and the display, to sleep if
// nobody touches the machine; left out when it will not happen or cannot be told.
inline constexpr const char* kSystemSleepInKey = "systemSleepIn";
inline constexpr const char* kDisplaySleepInKey = "displaySleepIn";
// Seconds that nobody has touched the machine, as the system-sleep timer counts them; left out
// where it is not known. The history tells from it when the user was away.
inline constexpr const char* kIdleSecondsKey = "idleSeconds";

// True when the report had more rows than the notification carries (its output passed the
// module's bound, or the rows would not fit in one message); absent otherwise.
inline constexpr const char* kRowsLeftOutKey = "rowsLeftOut";

// Row record, inside the archive under "data".
inline constexpr const char* kMessageKey = "msg";
inline constexpr const char* kIconKey = "iconRAW";

// The features announcement's payload: supportsSpaces true, then the two names the host may
// use for its spaces notifications.
platform::PlistDictionary featuresPayload();

}  // namespace hostlink
