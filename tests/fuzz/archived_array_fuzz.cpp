// The archive read one item at a time, on any bytes: an error or items, never a crash; and it
// agrees with reading the archive whole: whatever that reads as an array, it opens, with the
// same count and each item the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/archive_reader/archived_array.h"
#include "platform/archive_reader/keyed_unarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string whyNot, wholeWhyNot;
  const auto whole = platform::unarchiveObject(bytes, wholeWhyNot);
  const auto* items = whole ? whole->as<platform::ObjectArray>() : nullptr;
  const auto array = platform::ArchivedArray::open(bytes, whyNot);
  if (!array) {
    if (whyNot.empty() || items) std::abort();
    return 0;
  }
  if (items && items->size() != array->size()) std::abort();
  // A count from the header may be large: a few items say enough.
  const uint64_t read = std::min<uint64_t>(array->size(), 64);
  for (uint64_t i = 0; i < read; ++i) {
    if (const auto text = array->memberText(i, "msg")) (void)platform::utf8Of(*text);
    const auto item = array->item(i, whyNot);
    if (!item && whyNot.empty()) std::abort();
    if (items && (!item || !(*item == (*items)[i]))) std::abort();
  }
  return 0;
}
