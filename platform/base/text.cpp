#include "platform/base/text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isControlOrOutsideXml(char32_t c) {
  return isControl(c) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

std::string printable(std::string_view text) {
  for (const char c : text) {
    // Most texts are printable ASCII, which needs no decoding.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return replacingInUtf8(text, isControl);
    }
  }
  return std::string(text);
}

std::string markupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : replacingInUtf8(text, isControlOrOutsideXml)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string cutText(std::string_view text, size_t characters) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    // A code point begins at every byte but a continuation byte.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == characters) break;
  }
  return at < text.size() ? std::string(text.substr(0, at)) + "…" : std::string(text);
}

Utf8Step decodeUtf8At(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t more;
  char32_t c;
  // The range of the second byte: narrower after a lead that would otherwise allow an overlong
  // form, a surrogate or a code point past U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  size_t length = 1;
  for (size_t k = 0; k < more; ++k, low = 0x80, high = 0xBF) {
    if (at + length >= bytes.size()) return {kReplacement, length, false};
    const uint8_t next = byte(at + length);
    if (next < low || next > high) return {kReplacement, length, false};
    c = (c << 6) | (next & 0x3F);
    ++length;
  }
  return {c, length, true};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::u16string> decodeUtf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    // Most text is ASCII: a run of it is widened as it stands.
    size_t ascii = i;
    while (ascii < bytes.size() && static_cast<uint8_t>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      units.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(ascii));
      i = ascii;
      continue;
    }
    const Utf8Step step = decodeUtf8At(bytes, i);
    if (!step.valid) return std::nullopt;
    i += step.length;
    char32_t c = step.codePoint;
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (c >> 10));
      units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return units;
}

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decodeUtf8At(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

bool isNoncharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

std::string replacingInUtf8(std::string_view bytes, bool (*unwanted)(char32_t)) {
  std::string out;
  out.reserve(bytes.size());
  size_t kept = 0;  // where the bytes not yet copied start: they stay as they are
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decodeUtf8At(bytes, i);
    if (!step.valid || (unwanted && unwanted(step.codePoint))) {
      out.append(bytes.substr(kept, i - kept));
      appendUtf8(out, kReplacement);
      kept = i + step.length;
    }
    i += step.length;
  }
  out.append(bytes.substr(kept));
  return out;
}

std::string_view trimmedWhitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

std::string encodeUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace platform
