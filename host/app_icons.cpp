#include "host/app_icons.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace host {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct Entry {
  std::string name, icon;
};

// Name= and Icon= of the [Desktop Entry] group.
Entry readEntry(const fs::path& path) {
  Entry entry;
  std::ifstream in(path);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
    if (!inEntry) continue;
    if (line.rfind("Name=", 0) == 0 && entry.name.empty()) entry.name = line.substr(5);
    if (line.rfind("Icon=", 0) == 0 && entry.icon.empty()) entry.icon = line.substr(5);
  }
  return entry;
}

}  // namespace

std::vector<std::string> applicationDirectories() {
  std::vector<std::string> directories;
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  if (home && *home == '/') {
    directories.push_back(std::string(home) + "/applications");
  } else if (user) {
    directories.push_back(std::string(user) + "/.local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string all = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = std::min(all.find(':', start), all.size());
    const std::string dir = all.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') directories.push_back(dir + "/applications");
    start = end + 1;
  }
  return directories;
}

std::string iconOfApplication(const std::string& name,
                              const std::vector<std::string>& directories) {
  if (name.empty()) return "";
  const std::string wanted = lower(name);
  std::string byFileName;
  for (const auto& directory : directories) {
    std::error_code error;
    for (const auto& file : fs::directory_iterator(directory, error)) {
      if (file.path().extension() != ".desktop") continue;
      const Entry entry = readEntry(file.path());
      if (entry.icon.empty()) continue;
      if (lower(entry.name) == wanted) return entry.icon;
      const std::string id = lower(file.path().stem().string());
      const std::string last = id.substr(id.rfind('.') + 1);
      if (byFileName.empty() && (id == wanted || last == wanted)) byFileName = entry.icon;
    }
  }
  return byFileName;
}

}  // namespace host
