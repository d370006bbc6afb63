/*
 * Works out how long each idle timer still has to run and how long the user has been idle, and
 * writes the results into the response. The settings decide which idle source the system timer is
 * measured against, while the display timer uses the session's. Idle times arrive in milliseconds
 * and leave as whole seconds that fit 32 bits.
 */
#include "module/time_left.h"

#include <algorithm>
#include <limits>
#include <string>

#include "hostlink/protocol.h"
#include "platform/desktop/power_keys.h"

namespace module {
namespace {

std::optional<int64_t> seconds(const platform::PlistDictionary& settings, const char* entry) {
  const platform::PlistValue* value = settings.find(entry);
  // An entry held as another type than a 64-bit integer reads as unknown.
  const auto* number = value ? value->as<int64_t>() : nullptr;
  return number ? std::optional<int64_t>(*number) : std::nullopt;
}

}  // namespace

bool countsFromIdleHint(const std::optional<platform::PlistValue>& settings) {
  const auto* entries = settings ? settings->as<platform::PlistDictionary>() : nullptr;
  const platform::PlistValue* from =
      entries ? entries->find(platform::kSystemSleepCountsFromEntry) : nullptr;
  const std::string* counts = from ? from->as<std::string>() : nullptr;
  // A missing or mistyped entry gives false, so callers fall back to the session's idle time.
  return counts && *counts == platform::kCountsFromIdleHint;
}

std::optional<int32_t> secondsLeft(std::optional<int64_t> timerSeconds,
                                   std::optional<std::chrono::milliseconds> idle, bool prevented) {
  if (prevented || !timerSeconds || *timerSeconds <= 0 || !idle) return std::nullopt;
  // Rounds down: a 600 second timer with 599999 ms idle has 600 - 599 = 1 second left. A negative
  // idle time counts as none.
  const int64_t idleSeconds = std::max<int64_t>(idle->count(), 0) / 1000;
  const int64_t left = std::max<int64_t>(*timerSeconds - idleSeconds, 0);
  return static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
}

void addTimeLeft(platform::PlistDictionary& response,
                 const std::optional<platform::PlistValue>& settings, const IdleSources& idle,
                 bool systemSleepPrevented, bool displaySleepPrevented) {
  const auto* entries = settings ? settings->as<platform::PlistDictionary>() : nullptr;
  if (!entries) return;
  const auto system = seconds(*entries, platform::kSystemSleepSecondsEntry);
  const auto display = seconds(*entries, platform::kDisplaySleepSecondsEntry);
  const bool fromIdleHint = countsFromIdleHint(settings);
  const bool systemPrevented = systemSleepPrevented || displaySleepPrevented;

  // The bus is asked only for what a key needs: nothing while both are held off.
  std::optional<std::optional<std::chrono::milliseconds>> sessionIdle;
  // The outer optional records that the session was asked, the inner one its answer, so a failed
  // answer is remembered too and both timers share one query.
  const auto sessionIdleTime = [&] {
    if (!sessionIdle) sessionIdle = idle.sessionIdleTime();
    return *sessionIdle;
  };
  // Repeats the tests of secondsLeft because the idle time is fetched before that call is made.
  const auto wanted = [](std::optional<int64_t> timer, bool prevented) {
    return timer && *timer > 0 && !prevented;
  };
  if (wanted(system, systemPrevented)) {
    const auto idleTime = fromIdleHint ? idle.timeSinceIdleHint() : sessionIdleTime();
    // A result of 0 is still a value, so a timer that has run out sets its key to 0.
    if (const auto left = secondsLeft(system, idleTime, systemPrevented)) {
      response.set(hostlink::kSystemSleepInKey, *left);
    }
  }
  if (wanted(display, displaySleepPrevented)) {
    if (const auto left = secondsLeft(display, sessionIdleTime(), displaySleepPrevented)) {
      response.set(hostlink::kDisplaySleepInKey, *left);
    }
  }
}

void addIdleTime(platform::PlistDictionary& response,
                 const std::optional<platform::PlistValue>& settings, const IdleSources& idle) {
  // Asks one source and does not try the other when it has no answer.
  const auto idleTime =
      countsFromIdleHint(settings) ? idle.timeSinceIdleHint() : idle.sessionIdleTime();
  if (!idleTime) return;
  const int64_t seconds = std::max<int64_t>(idleTime->count(), 0) / 1000;
  response.set(hostlink::kIdleSecondsKey, static_cast<int32_t>(std::min<int64_t>(
                                              seconds, std::numeric_limits<int32_t>::max())));
}

}  // namespace module
