/*
 * Turns text such as "1h30m" into seconds and seconds into text for display. parseDuration reads
 * pairs of a number and a unit letter from left to right and adds them up, holding every value
 * near `cap`; durationText divides a length back into units. The two forms differ: the spaces in
 * "1 h 5 min" make parseDuration refuse it.
 */
#include "platform/base/duration.h"

namespace platform {
namespace {

long long unitSeconds(char unit) {
  switch (unit) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 60 * 60;
    case 'd':
      return 24 * 60 * 60;
    default:
      // No unit is worth 0 seconds, so 0 can stand for an unknown letter.
      return 0;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::variant<long long, DurationFault> parseDuration(std::string_view text, long long cap) {
  if (text.empty()) return DurationFault::Empty;
  if (text[0] == '-' || text[0] == '+') return DurationFault::Signed;
  long long total = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) return DurationFault::NotDuration;
    long long count = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Past the cap the digits are still consumed but no longer added: with a cap of 100, "99999"
      // stops at 999 and becomes 101 below.
      if (count <= cap) count = count * 10 + (text[i] - '0');
    }
    if (i == text.size()) return DurationFault::NoUnit;
    const long long unit = unitSeconds(text[i++]);
    if (unit == 0) return DurationFault::NotDuration;
    // Must come before the multiplication, which then yields at most (cap + 1) * 86400.
    if (count > cap) count = cap + 1;
    total += count * unit;
    // Clamps without returning, so a malformed part further on is still reported as a fault.
    if (total > cap) total = cap + 1;
  }
  return total;
}

std::string durationText(long long seconds, DurationWords words) {
  seconds = seconds < 0 ? 0 : seconds;
  const auto said = [](long long count, const char* unit) {
    return std::to_string(count) + ' ' + unit;
  };
  if (words == DurationWords::Exact) {
    const std::pair<long long, const char*> units[] = {
        {24 * 60 * 60, "d"}, {60 * 60, "h"}, {60, "min"}, {1, "s"}};
    std::string text;
    for (const auto& [size, unit] : units) {
      // Units that count zero are left out: 3605 becomes "1 h 5 s".
      if (seconds / size == 0) continue;
      if (!text.empty()) text += ' ';
      text += said(seconds / size, unit);
      seconds %= size;
    }
    return text.empty() ? "0 s" : text;
  }
  if (seconds < 60) return said(seconds, "s");
  // 61 seconds give (61 + 59) / 60 = 2 minutes rounded up, but (61 + 30) / 60 = 1 to the nearest.
  const long long minutes = (seconds + (words == DurationWords::MinutesUp ? 59 : 30)) / 60;
  if (minutes < 60) return said(minutes, "min");
  const long long hours = minutes / 60;
  if (hours < 48) return said(hours, "h") + (minutes % 60 ? ' ' + said(minutes % 60, "min") : "");
  return said(hours / 24, "d") + (hours % 24 ? ' ' + said(hours % 24, "h") : "");
}

}  // namespace platform
