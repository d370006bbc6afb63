#include "module/trimming.h"

namespace module {

std::u16string removeLeadingAndTrailingSpaces(std::u16string_view text,
                                              const std::function<void(char16_t)>& logUnit) {
  constexpr char16_t kSpace = u' ';
  if (text.find(kSpace) == std::u16string_view::npos) return std::u16string(text);

  // First pass: drop the leading spaces; from the first other unit on, keep everything.
  std::u16string working;
  working.reserve(text.size());
  bool kept = false;
  for (const char16_t unit : text) {
    logUnit(unit);
    if (kept) {
      working += unit;
    } else if (unit != kSpace) {
      working += unit;
      kept = true;
    }
  }

  // Second pass: find the end, walking back over the trailing spaces; the first unit stays.
  size_t end = 0;
  for (size_t p = working.size(); p > 0; --p) {
    logUnit(working[p - 1]);
    if (working[p - 1] != kSpace || p == 1) {
      end = p;
      break;
    }
  }
  working.resize(end);
  return working;
}

}  // namespace module
