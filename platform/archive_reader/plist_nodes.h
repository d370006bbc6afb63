// Owning and walking libplist nodes.
#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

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
