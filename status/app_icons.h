// The icon of an application that a row names, found the way desktops find it: by the
// desktop entries in the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace host {

// The applications folders, in the order they are searched (platform::applicationFolders()).
std::vector<std::string> applicationDirectories();

// The Icon= of the first desktop entry in `directories` (as platform::DesktopEntries reads
// them) whose Name= is `name`, else of the first whose file name (less ".desktop", whole or its
// last dot-separated part) is `name`, letter case aside; empty when none matches.
std::string iconOfApplication(const std::string& name, const std::vector<std::string>& directories);

// The icons of the applications a host shows, each looked up once: desktop entries change
// seldom, and a host draws its rows again and again.
class ApplicationIcons {
 public:
  const std::string& of(const std::string& name) {
    auto [it, inserted] = icons_.try_emplace(name);
    if (inserted) it->second = iconOfApplication(name, directories_);
    return it->second;
  }

 private:
  std::vector<std::string> directories_ = applicationDirectories();
  std::map<std::string, std::string> icons_;
};

}  // namespace host
