// A keyed archive whose root is an array, read one item at a time. The archive's binary
// property list has an offset table, so the array's count comes from its header and an item is
// found without reading those before it: a reader that needs the first few items of thousands
// reads those alone. What it reads it checks as unarchiveObject does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/values/styled_text.h"

namespace platform {

// A text as it lies in the property list, not yet decoded: bytes of ASCII (or, from other
// writers, UTF-8), or big-endian UTF-16.
struct ArchivedText {
  std::string_view bytes;
  bool utf16 = false;

  bool operator==(const ArchivedText&) const = default;
};

// The text as UTF-8; nothing when it is not valid Unicode.
std::optional<std::string> utf8Of(const ArchivedText& text);

class ArchivedArray {
 public:
  // The archive in `bytes` (binary or XML), which must outlive the reader; nothing, with the
  // reason in `whyNot`, when it is no keyed archive or its root is no array.
  static std::unique_ptr<ArchivedArray> open(std::string_view bytes, std::string& whyNot);
  ~ArchivedArray();
  ArchivedArray(const ArchivedArray&) = delete;
  ArchivedArray& operator=(const ArchivedArray&) = delete;

  uint64_t size() const;

  // Item `i` (below size()), read and checked whole; nothing, with the reason, when it cannot
  // be read.
  std::optional<ObjectValue> item(uint64_t i, std::string& whyNot);

  // The text under `key` of item `i`, a dictionary, where the text is a string or the string of
  // styled text, reached without reading the rest of the item or checking its classes: for a
  // glance at many items, such as sorting them, before the few shown are read with item().
  // Nothing when the item holds no such text.
  std::optional<ArchivedText> memberText(uint64_t i, std::string_view key) const;

 private:
  struct State;
  explicit ArchivedArray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
