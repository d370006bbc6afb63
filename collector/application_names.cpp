#include "collector/application_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/unique_fd.h"

#include "platform/base/text.h"

namespace collector {
namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhitespace) - first + 1);
}

// "org.gnome.Totem": a letter first, then parts of letters, digits, "_" and "-", two at least.
bool isReverseDns(std::string_view id) {
  if (id.empty() || !((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z'))) {
    return false;
  }
  size_t parts = 0;
  size_t length = 0;  // of the part so far
  for (const char c : id) {
    if (c == '.') {
      if (length == 0) return false;
      ++parts, length = 0;
      continue;
    }
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
    ++length;
  }
  return parts >= 1 && length > 0;
}

// The rest of a small file, or nothing when it cannot be read.
std::optional<std::string> contents(const platform::UniqueFd& fd) {
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ApplicationNames ApplicationNames::ofThisSession() {
  std::vector<std::string> bases;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && home[0] == '/') {
    bases.emplace_back(home);
  } else {
    const char* user = std::getenv("HOME");
    bases.push_back(std::string(user ? user : "") + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const size_t before = bases.size();
  std::string_view rest = dirs ? dirs : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') bases.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (bases.size() == before) bases.insert(bases.end(), {"/usr/local/share", "/usr/share"});
  for (auto& base : bases) base += "/applications";
  return ApplicationNames(std::move(bases));
}

const std::string& ApplicationNames::name(std::string_view given) {
  std::string_view id = trimmed(given);
  if (id.size() >= 8 && id.substr(id.size() - 8) == ".desktop") id.remove_suffix(8);
  if (const auto it = known_.find(id); it != known_.end()) return it->second;
  std::string key(id);
  std::optional<std::string> found = desktopEntryName(key);
  if (!found) found = isReverseDns(id) ? std::string(id.substr(id.rfind('.') + 1)) : key;
  return known_.emplace(std::move(key), std::move(*found)).first->second;
}

// The Name= of the [Desktop Entry] group of the first folder's "<id>.desktop", or nothing
// when no folder has one, or the first one found has no name.
std::optional<std::string> ApplicationNames::desktopEntryName(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') return std::nullopt;
  // Each folder is opened once, and a missing one is never looked in again.
  if (opened_.empty()) {
    for (const auto& folder : folders_) {
      opened_.emplace_back(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
  }
  const std::string file = id + ".desktop";
  for (const auto& folder : opened_) {
    if (!folder) continue;
    // Not blocking: whatever lies under the name is opened only to be looked at.
    const platform::UniqueFd entry(
        ::openat(folder.get(), file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!entry || ::fstat(entry.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto text = contents(entry);
    if (!text) return std::nullopt;
    const std::string valid = platform::replacingInUtf8(*text);
    bool inEntry = false;
    for (std::string_view rest = valid; !rest.empty();) {
      const size_t end = rest.find('\n');
      const std::string_view line = trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
      if (inEntry && line.substr(0, 5) == "Name=") return std::string(trimmed(line.substr(5)));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ApplicationNames::processName(uint64_t pid) {
  const platform::UniqueFd file(
      ::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  const auto name = contents(file);
  return name ? std::string(trimmed(*name)) : std::string();
}

}  // namespace collector
