// Names a person knows for the ids that inhibitors give: an application id as its desktop
// entry names it, and a process as its command name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

namespace collector {

class ApplicationNames {
 public:
  // Looks in `folders` ("…/applications"), the first that has an entry winning.
  explicit ApplicationNames(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  // The folders the desktop looks in: $XDG_DATA_HOME (else ~/.local/share), then each of
  // $XDG_DATA_DIRS (else /usr/local/share and /usr/share), each with "applications".
  static ApplicationNames ofThisSession();

  // An application id as a person reads it: the Name= of its desktop entry ("<id>.desktop",
  // with or without that suffix), else the last part of a reverse-DNS id ("org.gnome.Totem":
  // "Totem"), else the id as it is. Each id is looked up once.
  const std::string& name(std::string_view id);

  // The command name of process `pid` (/proc/<pid>/comm), or "" when it is gone.
  static std::string processName(uint64_t pid);

 private:
  std::optional<std::string> desktopEntryName(const std::string& id);

  std::vector<std::string> folders_;
  std::vector<platform::UniqueFd> opened_;  // the folders, once a name is looked up
  std::map<std::string, std::string, std::less<>> known_;
};

}  // namespace collector
