#include "collector/safe_text.h"

#include "platform/base/text.h"
#include "report/format.h"

namespace collector {
namespace {

using platform::appendUtf8;

// The code point at `at`, moving `at` past it; an ill-formed sequence is U+FFFD.
char32_t decode(std::string_view s, size_t& at) {
  const platform::Utf8Step step = platform::decodeUtf8At(s, at);
  at += step.length;
  return step.codePoint;
}

bool isControlOrBreak(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The characters that a row cannot hold as they are, and what stands for them.
char32_t standIn(char32_t c) {
  switch (c) {
    case report::kEntryEnd:
      return 0x2024;  // ONE DOT LEADER
    case report::kRowMarker:
      return 0x2039;  // SINGLE LEFT-POINTING ANGLE QUOTATION MARK
    case report::kLineFeedStandIn:
      return 0x00A6;  // BROKEN BAR
    default:
      return isControlOrBreak(c) ? U' ' : c;
  }
}

}  // namespace

std::string safeText(std::string_view text) {
  // One pass over the code points: stand-ins, then runs of "_", "prevents " and spaces as the
  // text so far ends.
  constexpr std::string_view kPrevents = report::kPhrasePrefix;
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
    if (underscores >= report::kSectionMarker.size()) {
      // The run is complete: as long as a section marker, each of its "_" becomes FULLWIDTH
      // LOW LINE.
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
  if (underscores >= report::kSectionMarker.size()) {
    out.resize(out.size() - underscores);
    for (size_t i = 0; i < underscores; ++i) out += "\uFF3F";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace collector
