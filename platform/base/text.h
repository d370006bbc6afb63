// Texts are counted in UTF-16 code units; the platform's strings travel as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One step of UTF-8 decoding: the code point that starts at `bytes[at]` and how many bytes it
// takes. An ill-formed sequence is U+FFFD, not valid, and takes its maximal subpart: the
// longest start of a well-formed sequence that it has, at least one byte (so "\xE2\x82x" is one
// U+FFFD and an "x", and "\xC0\xAF" two U+FFFD), as Unicode and WHATWG recommend.
struct Utf8Step {
  char32_t codePoint;
  size_t length;
  bool valid;
};
Utf8Step decodeUtf8At(std::string_view bytes, size_t at);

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

// `bytes` with U+FFFD in place of every ill-formed sequence (one for each maximal subpart, as
// `decodeUtf8At` reads it), and of every code point that `unwanted` picks, if given.
std::string replacingInUtf8(std::string_view bytes, bool (*unwanted)(char32_t) = nullptr);

// `text` without the ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) at either end.
std::string_view trimmedWhitespace(std::string_view text);

}  // namespace platform
