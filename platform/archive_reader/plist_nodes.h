// Owning and walking libplist nodes.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// An XML or binary property list read from memory; empty when libplist cannot read it, or when
// it is longer than libplist's 32-bit lengths. libplist 2.3 added an out parameter for the format
// it found; the build tells which form this libplist has (LUMOX_PLIST_FROM_MEMORY_TELLS_FORMAT).
inline PlistPtr plistFromMemory(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) return nullptr;
  plist_t root = nullptr;
#ifdef LUMOX_PLIST_FROM_MEMORY_TELLS_FORMAT
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root, nullptr);
#else
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
#endif
  return PlistPtr(root);
}

// The items of an array node in order. plist_array_get_item walks the list from its start, so
// reading items one by one by position would take time quadratic in their number.
inline std::vector<plist_t> plistArrayItems(plist_t array) {
  std::vector<plist_t> items;
  items.reserve(plist_array_get_size(array));
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (!item) break;
    items.push_back(item);
  }
  std::free(it);
  return items;
}

}  // namespace platform
