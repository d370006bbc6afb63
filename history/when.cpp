/*
 * Turns a short text into seconds since the epoch, trying the forms in a fixed order: the three
 * words, a count with a unit, a date with or without a time, then a time alone. Calendar forms go
 * through mktime in local time, while a count is plain subtraction from `now`, so "1d" is 86400
 * seconds even across a clock change.
 */
#include "history/when.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace history {
namespace {

std::int64_t localMidnight(std::int64_t at, int daysBack) {
  const auto when = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&when, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // The day may fall to zero or below: on 1 March one day back is day 0, which mktime turns into
  // the last of February.
  local.tm_mday -= daysBack;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

std::optional<std::int64_t> momentNamed(const std::string& text, std::int64_t now) {
  if (text == "now") return now;
  if (text == "today") return localMidnight(now, 0);
  if (text == "yesterday") return localMidnight(now, 1);
  // A count and a unit: 30m, 24h, 7d.
  long count = 0;
  char unit = 0;
  int used = 0;
  // sscanf takes spaces and signs before a number, hence the digit test; `used` must reach the
  // end, so "24hours" fails.
  if (std::sscanf(text.c_str(), "%ld%c%n", &count, &unit, &used) == 2 &&
      used == static_cast<int>(text.size()) && count >= 0 && count <= 100000 &&
      std::strchr("mhd", unit) && text[0] >= '0' && text[0] <= '9') {
    const std::int64_t seconds = unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400;
    return now - count * seconds;
  }
  // A local date, with a time or without; or a time of today.
  std::tm local{};
  const auto nowTime = static_cast<std::time_t>(now);
  ::localtime_r(&nowTime, &local);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  used = 0;
  const char* s = text.c_str();
  const int size = static_cast<int>(text.size());
  if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 && used == 10) {
    if (used < size) {
      int more = 0;
      // `more` stays at the end of the minutes when no seconds follow: " 23:00" gives 6, and 10 +
      // 6 is the whole of "2026-12-18 23:00".
      const int read = std::sscanf(s + used, "%c%2d:%2d%n:%2d%n", &separator, &hour, &minute, &more,
                                   &second, &more);
      if (read < 3 || (separator != ' ' && separator != 'T') || used + more != size) {
        return std::nullopt;
      }
    }
  } else if (std::sscanf(s, "%2d:%2d%n", &hour, &minute, &used) == 2 && used == size) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
  } else {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm named{};
  named.tm_year = year - 1900;
  named.tm_mon = month - 1;
  named.tm_mday = day;
  named.tm_hour = hour;
  named.tm_min = minute;
  named.tm_sec = second;
  named.tm_isdst = -1;
  const std::time_t at = std::mktime(&named);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return at;
}

}  // namespace history
