// Names a person knows for the ids that inhibitors give: an application id as its desktop
// entry names it, and a process as its command name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/xdg.h"

namespace collector {

class ApplicationNames {
 public:
  // Looks in `folders` ("…/applications"), the first that has an entry winning.
  explicit ApplicationNames(std::vector<std::string> folders) : entries_(std::move(folders)) {}
  // The folders the desktop looks in (platform::applicationFolders()).
  static ApplicationNames ofThisSession();

  // An application id as a person reads it: the Name= of its desktop entry ("<id>.desktop",
  // with or without that suffix), else the last part of a reverse-DNS id ("org.gnome.Totem":
  // "Totem"), else the id as it is. Each id is looked up once.
  const std::string& name(std::string_view id);

  // The command name of process `pid` (/proc/<pid>/comm), or "" when it is gone.
  static std::string processName(uint64_t pid);

 private:
  platform::DesktopEntries entries_;
  std::map<std::string, std::string, std::less<>> known_;
};

}  // namespace collector
