#include "platform/base/xdg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

std::set<std::string> currentDesktops() {
  std::set<std::string> desktops;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string all = value ? value : "";
  std::transform(all.begin(), all.end(), all.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = std::min(all.find(':', start), all.size());
    if (end > start) desktops.insert(all.substr(start, end - start));
    start = end + 1;
  }
  return desktops;
}

}  // namespace platform
