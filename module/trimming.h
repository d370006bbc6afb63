// Removing the spaces (U+0020 only) at the beginning and end of a text, unit by unit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace module {

// Returns `text` without its leading and trailing spaces. Every code unit examined is handed
// to `logUnit`: all units in the first pass, then from the last unit back to the last one that
// is not a space. A text without a space comes back unchanged and nothing is handed over.
// Every unit stands for itself (tabs, line breaks, NUL and units beyond U+007F are ordinary
// characters), so text in any script and pairs of surrogates come through unchanged.
std::u16string removeLeadingAndTrailingSpaces(std::u16string_view text,
                                              const std::function<void(char16_t)>& logUnit);

}  // namespace module
