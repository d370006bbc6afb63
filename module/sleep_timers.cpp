/*
 * Reads the two sleep timers out of a settings dictionary, narrows each to 32 bits and stores it
 * in the response as text. Settings that are absent or no dictionary leave the response untouched.
 */
#include "module/sleep_timers.h"

#include <cmath>
#include <limits>

#include "hostlink/protocol.h"
#include "platform/desktop/power_keys.h"

namespace module {

std::optional<int32_t> timerMinutes(const platform::PlistValue* entry) {
  if (!entry) return std::nullopt;
  if (const auto* i = entry->as<int32_t>()) return *i;
  // The cast keeps the low 32 bits, so 4294967297 becomes 1.
  if (const auto* x = entry->as<int64_t>()) return static_cast<int32_t>(*x);
  if (const auto* d = entry->as<double>()) {
    // NaN must be caught first: it fails both range comparisons below, and casting it to an
    // integer is undefined.
    if (std::isnan(*d)) return 0;
    if (*d >= static_cast<double>(std::numeric_limits<int32_t>::max())) return INT32_MAX;
    if (*d <= static_cast<double>(std::numeric_limits<int32_t>::min())) return INT32_MIN;
    return static_cast<int32_t>(*d);
  }
  return std::nullopt;
}

std::string timerText(int32_t minutes) {
  return std::to_string(minutes) + " Min.";
}

void addSleepTimers(platform::PlistDictionary& response,
                    const std::optional<platform::PlistValue>& settings) {
  const auto* entries = settings ? settings->as<platform::PlistDictionary>() : nullptr;
  if (!entries) return;
  // Both timers are read before the response is touched.
  const auto system = timerMinutes(entries->find(platform::kSystemSleepTimerEntry));
  const auto display = timerMinutes(entries->find(platform::kDisplaySleepTimerEntry));
  if (system) response.set(hostlink::kSystemSleepKey, timerText(*system));
  if (display) response.set(hostlink::kDisplaySleepKey, timerText(*display));
}

}  // namespace module
