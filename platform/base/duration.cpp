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
      if (count <= cap) count = count * 10 + (text[i] - '0');
    }
    if (i == text.size()) return DurationFault::NoUnit;
    const long long unit = unitSeconds(text[i++]);
    if (unit == 0) return DurationFault::NotDuration;
    if (count > cap) count = cap + 1;
    total += count * unit;
    if (total > cap) total = cap + 1;
  }
  return total;
}

}  // namespace platform
