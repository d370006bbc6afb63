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

// Text a terminal, a bar, a menu or a notification may show as it stands: C0 and C1 controls,
// DEL and every ill-formed sequence become U+FFFD, so that no text can steer what shows it.
std::string printable(std::string_view text);

// The printable text with &, < and > as entities, and U+FFFE and U+FFFF (which no XML document
// may hold) as U+FFFD: the text of an element for whatever reads markup (Pango, Qt's rich
// text, SVG). Quotes stay as they are, so it is never an attribute's value.
std::string markupEscaped(std::string_view text);

// `text` cut after `characters` code points, with "…" in place of the rest.
std::string cutText(std::string_view text, size_t characters);

}  // namespace platform
