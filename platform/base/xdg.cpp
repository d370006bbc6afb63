#include "platform/base/xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/base/account.h"
#include "platform/base/dir_ptr.h"
#include "platform/base/text.h"

namespace platform {
namespace {

constexpr std::string_view kEntrySuffix = ".desktop";

bool isAbsolute(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

// The variable's value when it is an absolute path.
std::optional<std::string> absolutePathIn(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !isAbsolute(value)) return std::nullopt;
  return value;
}

std::optional<std::string> homeFolder() {
  if (auto home = absolutePathIn("HOME")) return home;
  const auto account = currentAccount();
  if (!account || !isAbsolute(account->home)) return std::nullopt;
  return account->home;
}

std::optional<std::string> baseHome(const char* variable, std::string_view underHome) {
  if (auto set = absolutePathIn(variable)) return set;
  const auto home = homeFolder();
  if (!home) return std::nullopt;
  return *home + "/" + std::string(underHome);
}

std::vector<std::string> baseDirs(const char* variable,
                                  std::initializer_list<const char*> defaults) {
  std::vector<std::string> dirs;
  const char* value = std::getenv(variable);
  for (const std::string_view dir : colonSeparated(value ? value : "")) {
    if (isAbsolute(dir)) dirs.emplace_back(dir);
  }
  if (dirs.empty()) dirs.assign(defaults.begin(), defaults.end());
  return dirs;
}

bool isEntryId(std::string_view id) {
  return !id.empty() && id[0] != '.' && id.find('/') == std::string_view::npos;
}

// `file` in `folder`, when it is a regular file. Opened without blocking, so that whatever
// else lies under the name is only looked at.
UniqueFd openRegularFile(int folder, const char* file) {
  UniqueFd fd(::openat(folder, file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info = {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
  return fd;
}

std::optional<std::string> contents(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

DesktopEntry parseEntry(std::string id, std::string_view bytes) {
  DesktopEntry entry{std::move(id), {}, {}};
  const std::string text = replacingInUtf8(bytes);
  bool inEntry = false;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = trimmedWhitespace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inEntry || equals == std::string_view::npos) continue;
    const std::string_view key = trimmedWhitespace(line.substr(0, equals));
    const std::string_view value = trimmedWhitespace(line.substr(equals + 1));
    if (key == "Name" && entry.name.empty()) entry.name = value;
    if (key == "Icon" && entry.icon.empty()) entry.icon = value;
  }
  return entry;
}

}  // namespace

std::set<std::string> currentDesktops() {
  std::set<std::string> desktops;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  for (const std::string_view desktop : colonSeparated(value ? value : "")) {
    std::string name(desktop);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    desktops.insert(std::move(name));
  }
  return desktops;
}

std::vector<std::string_view> colonSeparated(std::string_view list) {
  std::vector<std::string_view> parts;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    if (colon != 0) parts.push_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return parts;
}

std::optional<std::string> dataHome() {
  return baseHome("XDG_DATA_HOME", ".local/share");
}

std::vector<std::string> dataDirs() {
  return baseDirs("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

std::optional<std::string> configHome() {
  return baseHome("XDG_CONFIG_HOME", ".config");
}

std::vector<std::string> configDirs() {
  return baseDirs("XDG_CONFIG_DIRS", {"/etc/xdg"});
}

std::optional<std::string> stateHome() {
  return baseHome("XDG_STATE_HOME", ".local/state");
}

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  if (auto home = dataHome()) folders.push_back(*home + "/applications");
  for (const auto& dir : dataDirs()) folders.push_back(dir + "/applications");
  return folders;
}

DesktopEntries DesktopEntries::ofThisSession() {
  return DesktopEntries(applicationFolders());
}

std::optional<DesktopEntry> DesktopEntries::find(std::string_view id) {
  if (!isEntryId(id)) return std::nullopt;
  // A folder that is missing is never looked in again.
  if (opened_.empty()) {
    for (const auto& folder : folders_) {
      opened_.emplace_back(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
  }
  const std::string file = std::string(id) + std::string(kEntrySuffix);
  for (const auto& folder : opened_) {
    if (!folder) continue;
    const UniqueFd entry = openRegularFile(folder.get(), file.c_str());
    if (!entry) continue;
    const auto text = contents(entry);
    if (!text) return std::nullopt;
    return parseEntry(std::string(id), *text);
  }
  return std::nullopt;
}

std::vector<DesktopEntry> DesktopEntries::all() const {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const auto& folder : folders_) {
    const DirPtr dir(::opendir(folder.c_str()));
    if (!dir) continue;
    std::vector<std::string> ids;
    while (const dirent* file = ::readdir(dir.get())) {
      const std::string_view name = file->d_name;
      if (name.size() > kEntrySuffix.size() && name.ends_with(kEntrySuffix)) {
        ids.emplace_back(name.substr(0, name.size() - kEntrySuffix.size()));
      }
    }
    std::sort(ids.begin(), ids.end());
    for (auto& id : ids) {
      if (!isEntryId(id) || seen.count(id)) continue;
      const std::string file = id + std::string(kEntrySuffix);
      const UniqueFd fd = openRegularFile(::dirfd(dir.get()), file.c_str());
      if (!fd) continue;
      seen.insert(id);
      if (const auto text = contents(fd)) entries.push_back(parseEntry(std::move(id), *text));
    }
  }
  return entries;
}

}  // namespace platform
