// Texts are counted in UTF-16 code units; the platform's strings travel as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Strict UTF-8 decoding: overlong forms, encoded surrogates, code points above U+10FFFF and
// truncated sequences make the whole input invalid (nothing is returned). NUL is a character.
std::optional<std::u16string> decodeUtf8(std::string_view bytes);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string encodeUtf8(std::u16string_view units);

// True when `bytes` is strict UTF-8 as `decodeUtf8` understands it.
bool isValidUtf8(std::string_view bytes);

// U+FDD0..U+FDEF and the last two code points of every plane (U+FFFE, U+FFFF, U+1FFFE, ...).
bool isNoncharacter(char32_t c);

// Appends code point `c` (a scalar value) to `out` in UTF-8.
void appendUtf8(std::string& out, char32_t c);

// `bytes` with U+FFFD in place of every byte that starts no valid sequence, and of every code
// point that `unwanted` picks.
std::string replacingInUtf8(std::string_view bytes, bool (*unwanted)(char32_t));

}  // namespace platform
