// The two sleep timers of the current power settings, as "%d Min." texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/values/plist_value.h"

namespace module {

inline constexpr const char* kStoreName = "get-sleep-time";

// A settings entry as a 32-bit signed integer: integers beyond the range wrap and reals are
// cut toward zero and held to the range, as a conversion that is not exact does. Nothing for
// an entry that is missing or is no number.
std::optional<int32_t> timerMinutes(const platform::PlistValue* entry);

std::string timerText(int32_t minutes);

// Sets "systemSleep" and "displaySleep" in `response` from `settings`. A key whose timer
// cannot be read is left as it was: no timer is made up.
void addSleepTimers(platform::PlistDictionary& response,
                    const std::optional<platform::PlistValue>& settings);

}  // namespace module
