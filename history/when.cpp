#include "history/when.h"

#include <ctime>
#include <string_view>
#include <variant>

#include "platform/base/duration.h"

namespace history {
namespace {

// How far back a duration may reach: further than any store keeps.
constexpr long long kFurthestBack = 100000LL * 24 * 60 * 60;

std::int64_t localMidnight(std::int64_t at, int daysBack) {
  const auto when = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&when, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_mday -= daysBack;
  local.tm_isdst = -1;  // midnight of that day may be in summer time, or not
  return std::mktime(&local);
}

// Reads exactly `digits` decimal digits at `at`, or between one and `digits` when `atMost`.
bool readNumber(std::string_view text, size_t& at, size_t digits, int& value, bool atMost = false) {
  size_t read = 0;
  value = 0;
  while (read < digits && at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at++] - '0');
    ++read;
  }
  return atMost ? read > 0 : read == digits;
}

bool readChar(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "HH:MM" or "HH:MM:SS" (the hour may be one digit) to its end.
bool readTime(std::string_view text, size_t& at, int& hour, int& minute, int& second) {
  if (!readNumber(text, at, 2, hour, true) || !readChar(text, at, ':') ||
      !readNumber(text, at, 2, minute)) {
    return false;
  }
  second = 0;
  if (at < text.size() && (!readChar(text, at, ':') || !readNumber(text, at, 2, second))) {
    return false;
  }
  return at == text.size() && hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

std::optional<std::int64_t> momentNamed(const std::string& text, std::int64_t now) {
  if (text == "now") return now;
  if (text == "today") return localMidnight(now, 0);
  if (text == "yesterday") return localMidnight(now, 1);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' &&
      text.find_first_of(":-") == std::string::npos) {
    const auto seconds = platform::parseDuration(text, kFurthestBack);
    const long long* back = std::get_if<long long>(&seconds);
    if (!back || *back > kFurthestBack) return std::nullopt;
    return now - *back;
  }
  // A local date, with a time or without; or a time of today.
  std::tm named{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t at = 0;
  if (text.size() >= 10 && text[4] == '-') {
    if (!readNumber(text, at, 4, year) || !readChar(text, at, '-') ||
        !readNumber(text, at, 2, month) || !readChar(text, at, '-') ||
        !readNumber(text, at, 2, day) || month < 1 || month > 12 || day < 1 ||
        day > daysIn(year, month)) {
      return std::nullopt;
    }
    if (at < text.size() &&
        ((text[at] != ' ' && text[at] != 'T') || !readTime(text, ++at, hour, minute, second))) {
      return std::nullopt;
    }
  } else if (readTime(text, at, hour, minute, second)) {
    const auto nowTime = static_cast<std::time_t>(now);
    std::tm local{};
    ::localtime_r(&nowTime, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
  } else {
    return std::nullopt;
  }
  named.tm_year = year - 1900;
  named.tm_mon = month - 1;
  named.tm_mday = day;
  named.tm_hour = hour;
  named.tm_min = minute;
  named.tm_sec = second;
  named.tm_isdst = -1;  // as the clock on the wall showed it that day
  const std::time_t moment = std::mktime(&named);
  if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
  return moment;
}

}  // namespace history
