/*
 * Keeps a text's fonts as a list of run lengths that add up to the length of the text. The
 * constructor starts with one run without a font, and addFont rebuilds the list around the changed
 * range. A run's position is not stored, so it has to be summed from the start.
 */
#include "platform/values/styled_text.h"

#include <algorithm>

namespace platform {

Font Font::boldSystemFont(double pointSize) {
  // The name and flags that the platform's archiver writes for its bold system font.
  return Font{".AppleSystemUIFontBold", pointSize, 0x10};
}

AttributedString::AttributedString(std::u16string text) : text_(std::move(text)) {
  if (!text_.empty()) runs_.push_back(Run{text_.size(), std::nullopt});
}

void AttributedString::addFont(size_t location, size_t length, const Font& font) {
  if (location >= text_.size()) return;
  // Subtracting cannot wrap, as location is inside the text here, and after the clip location +
  // length cannot overflow below, even for a huge length.
  length = std::min(length, text_.size() - location);
  if (length == 0) return;
  // Rebuild the runs: before the range, the range itself, after it.
  std::vector<Run> rebuilt;
  const auto append = [&](size_t n, const std::optional<Font>& f) {
    if (n == 0) return;
    if (!rebuilt.empty() && rebuilt.back().font == f) {
      rebuilt.back().length += n;
    } else {
      rebuilt.push_back(Run{n, f});
    }
  };
  size_t position = 0;
  for (const Run& run : runs_) {
    const size_t start = position, end = position + run.length;
    append(std::min(end, location) > start ? std::min(end, location) - start : 0, run.font);
    const size_t overlapStart = std::max(start, location);
    const size_t overlapEnd = std::min(end, location + length);
    // One run of 10 with addFont(3, 4) gives 3, 4 and 3. A range over several runs adds one piece
    // for each, which append merges.
    append(overlapEnd > overlapStart ? overlapEnd - overlapStart : 0, font);
    const size_t afterStart = std::max(start, location + length);
    append(end > afterStart ? end - afterStart : 0, run.font);
    position = end;
  }
  runs_ = std::move(rebuilt);
}

const ObjectValue* ObjectValue::find(const std::string& key) const {
  const auto* dictionary = as<ObjectDictionary>();
  if (!dictionary) return nullptr;
  for (const auto& [k, v] : *dictionary) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool ObjectValue::operator==(const ObjectValue& other) const {
  return storage_ == other.storage_;
}

}  // namespace platform
