#include "collector/safe_text.h"

#include <cstdint>

#include "platform/base/text.h"

namespace collector {
namespace {

using platform::appendUtf8;

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `at`, moving `at` past it; an ill-formed sequence gives U+FFFD and moves
// past its maximal part (at least one byte).
char32_t decode(std::string_view s, size_t& at) {
  const auto byte = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at++);
  if (lead < 0x80) return lead;
  int more;
  char32_t c;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < more; ++i, low = 0x80, high = 0xBF) {
    if (at >= s.size() || byte(at) < low || byte(at) > high) return kReplacement;
    c = (c << 6) | (byte(at++) & 0x3F);
  }
  return c;
}

bool isControlOrBreak(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The characters that a row cannot hold as they are, and what stands for them.
char32_t standIn(char32_t c) {
  switch (c) {
    case '.':
      return 0x2024;  // ONE DOT LEADER
    case '<':
      return 0x2039;  // SINGLE LEFT-POINTING ANGLE QUOTATION MARK
    case '|':
      return 0x00A6;  // BROKEN BAR
    default:
      return isControlOrBreak(c) ? U' ' : c;
  }
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) appendUtf8(out, decode(text, at));
  return out;
}

std::string safeText(std::string_view text) {
  // One pass over the code points: stand-ins, then runs of "_", "prevents " and spaces as the
  // text so far ends.
  static constexpr std::string_view kPrevents = "prevents ";
  std::string out;
  out.reserve(text.size());
  size_t underscores = 0;  // of the run that ends `out`
  for (size_t at = 0; at < text.size();) {
    const char32_t c = standIn(decode(text, at));
    if (c == '_') {
      ++underscores;
      out += '_';
      continue;
    }
    if (underscores >= 3) {
      // The run is complete: each of its "_" becomes FULLWIDTH LOW LINE.
      out.resize(out.size() - underscores);
      for (size_t i = 0; i < underscores; ++i) out += "\uFF3F";
    }
    underscores = 0;
    if (c == ' ') {
      if (out.size() + 1 >= kPrevents.size() &&
          std::string_view(out).substr(out.size() + 1 - kPrevents.size()) ==
              kPrevents.substr(0, kPrevents.size() - 1)) {
        out += "\u00A0";
        continue;
      }
      if (out.empty() || out.back() == ' ') continue;  // no leading space, no run of them
    }
    appendUtf8(out, c);
  }
  if (underscores >= 3) {
    out.resize(out.size() - underscores);
    for (size_t i = 0; i < underscores; ++i) out += "\uFF3F";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace collector
