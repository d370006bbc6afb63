// The icon of an application that a row names, found the way desktops find it: by the
// desktop entries in the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
#pragma once

#include <string>
#include <vector>

namespace host {

// The applications folders, in the order they are searched (platform::applicationFolders()).
std::vector<std::string> applicationDirectories();

// The Icon= of the first desktop entry in `directories` (as platform::DesktopEntries reads
// them) whose Name= is `name`, else of the first whose file name (less ".desktop", whole or its
// last dot-separated part) is `name`, letter case aside; empty when none matches.
std::string iconOfApplication(const std::string& name, const std::vector<std::string>& directories);

}  // namespace host
