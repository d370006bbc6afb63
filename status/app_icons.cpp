/*
 * Finds an application's icon by comparing lowercased names with the desktop entries of the given
 * folders, in one pass.
 */
#include "status/app_icons.h"

#include <algorithm>
#include <cctype>

#include "platform/base/xdg.h"

namespace host {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::vector<std::string> applicationDirectories() {
  return platform::applicationFolders();
}

std::string iconOfApplication(const std::string& name,
                              const std::vector<std::string>& directories) {
  if (name.empty()) return "";
  const std::string wanted = lower(name);
  std::string byFileName;
  for (const auto& entry : platform::DesktopEntries(directories).all()) {
    if (entry.icon.empty()) continue;
    if (lower(entry.name) == wanted) return entry.icon;
    const std::string id = lower(entry.id);
    // Without a dot, rfind gives npos and npos + 1 wraps to 0, leaving the whole id;
    // "org.example.Maps" gives "maps".
    const std::string last = id.substr(id.rfind('.') + 1);
    // Only remembered, since a later entry may still match by its name, which wins.
    if (byFileName.empty() && (id == wanted || last == wanted)) byFileName = entry.icon;
  }
  return byFileName;
}

}  // namespace host
