// The tray's icons as pixmaps (ARGB32, network byte order), rendered from its SVGs when it is
// built, for hosts that draw an item's IconPixmap when they find no icon of its IconName.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tray {

struct IconPixmap {
  const char* iconName;  // lumox-idle, lumox-sleep, lumox-display
  int width, height;
  const unsigned char* argb;
  std::size_t size;  // width * height * 4
};

// Every pixmap, a few sizes of each icon.
const std::vector<IconPixmap>& iconPixmaps();

}  // namespace tray
