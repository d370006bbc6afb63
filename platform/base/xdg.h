// Which desktop this session runs, as XDG_CURRENT_DESKTOP names it.
#pragma once

#include <set>
#include <string>

namespace platform {

// The desktops of XDG_CURRENT_DESKTOP ("ubuntu:GNOME" gives "ubuntu" and "gnome"), in lower
// case; none when it is unset.
std::set<std::string> currentDesktops();

}  // namespace platform
