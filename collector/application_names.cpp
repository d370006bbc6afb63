/*
 * Turns application ids and process numbers into readable names. An id is trimmed, sought among
 * the names already found, then in the desktop entries, and last judged by its own form. The
 * result is kept in known_, fallbacks included, while process names are read afresh on each call.
 */
#include "collector/application_names.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace collector {
namespace {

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
  // Only parts closed by a dot are counted, so one is enough beside a non-empty last part: "a.b"
  // passes, "a" and "a." do not.
  return parts >= 1 && length > 0;
}

}  // namespace

ApplicationNames ApplicationNames::ofThisSession() {
  return ApplicationNames(platform::applicationFolders());
}

const std::string& ApplicationNames::name(std::string_view given) {
  std::string_view id = platform::trimmedWhitespace(given);
  // Cut before the lookup, so both spellings share one key in known_.
  if (id.size() >= 8 && id.substr(id.size() - 8) == ".desktop") id.remove_suffix(8);
  if (const auto it = known_.find(id); it != known_.end()) return it->second;
  std::string key(id);
  const auto entry = entries_.find(id);
  std::string found = entry && !entry->name.empty() ? entry->name
                      : isReverseDns(id)            ? std::string(id.substr(id.rfind('.') + 1))
                                                    : key;
  // Map nodes never move, so references returned earlier stay valid after this insertion.
  return known_.emplace(std::move(key), std::move(found)).first->second;
}

std::string ApplicationNames::processName(uint64_t pid) {
  const platform::UniqueFd file(
      ::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  // A command name is at most 15 bytes and a line feed.
  char buffer[64];
  // A failed open takes the same way out as a failed read.
  const ssize_t n = file ? ::read(file.get(), buffer, sizeof buffer) : -1;
  if (n <= 0) return std::string();
  return std::string(platform::trimmedWhitespace(std::string_view(buffer, static_cast<size_t>(n))));
}

}  // namespace collector
