// The desktop's power settings, as they stand at every call.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/desktop/power_keys.h"
#include "platform/values/plist_value.h"

namespace platform {

// The power settings (their entries are named in power_keys.h): the system and display sleep
// timers (32-bit integers, whole minutes rounded up, 0 for never) for the current power source
// (UPower's OnBattery on the system bus; AC when it cannot be told), from:
//   GNOME (XDG_CURRENT_DESKTOP): GSettings org.gnome.settings-daemon.plugins.power
//     sleep-inactive-{ac,battery}-{timeout,type} and org.gnome.desktop.session idle-delay;
//   KDE Plasma: powerdevilrc (Plasma 6) or powermanagementprofilesrc (Plasma 5) in
//     $XDG_CONFIG_HOME;
//   otherwise logind's IdleAction and IdleActionUSec for the system timer.
// Beside them, each timer exactly in seconds (64-bit integers, 0 for never), and what the system
// timer counts from: the session's idle time (GNOME, KDE) or the time since logind's idle hint
// (logind's idle action). An entry that cannot be read is absent; nothing at all when neither
// can be read. Logs nothing, spawns nothing; what the system bus tells comes from
// systemPowerState(), which follows its signals rather than asking every time.
std::optional<PlistDictionary> currentPowerSettings();

// GSettings schemas are looked up in GLib's default schema source, which GLib reads once per
// process. A test may hand in a source of its own (referenced until replaced); nullptr goes
// back to the default.
void setSchemaSource(GSettingsSchemaSource* source);

// Whole minutes, rounded up, for a number of seconds; 0 or less reads as 0 (never).
int32_t minutesFromSeconds(long long seconds);

}  // namespace platform
