// The space trimming on any UTF-16 text: a piece of its input, with no space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "module/trimming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  size_t logged = 0;
  const auto result = module::removeLeadingAndTrailingSpaces(text, [&](char16_t) { ++logged; });
  const bool hasSpace = text.find(u' ') != std::u16string::npos;
  if (!hasSpace && (result != text || logged != 0)) std::abort();
  if (hasSpace && logged < text.size()) std::abort();
  if (!result.empty() && (result.front() == u' ' || result.back() == u' ')) std::abort();
  if (text.find(result) == std::u16string::npos) std::abort();
  return 0;
}
