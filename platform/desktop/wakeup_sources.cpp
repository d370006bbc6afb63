#include "platform/desktop/wakeup_sources.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/desktop/sysfs_attribute.h"

namespace platform {
namespace {

constexpr const char* kWakeupClass = "/sys/class/wakeup";

// The number of an entry named "wakeup<N>"; nothing for any other name.
std::optional<uint64_t> entryNumber(std::string_view entry) {
  constexpr std::string_view kPrefix = "wakeup";
  if (entry.size() <= kPrefix.size() || entry.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  const std::string_view digits = entry.substr(kPrefix.size());
  uint64_t number = 0;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
  return number;
}

WakeupSource readSource(const std::string& entry) {
  const std::string folder = std::string(kWakeupClass) + "/" + entry;
  // `device` links to the device the source belongs to; a source of none (registered by a
  // driver for itself, under /sys/devices/virtual) has no such link.
  const std::string device = folder + "/device";
  WakeupSource source;
  source.entry = entry;
  source.name = readAttribute(folder + "/name").value_or("");
  source.subsystem = linkTargetName(device + "/subsystem");
  source.driver = linkTargetName(device + "/driver");
  source.network = isFolder(device + "/net");
  source.eventCount = readUnsignedAttribute(folder + "/event_count");
  source.activeCount = readUnsignedAttribute(folder + "/active_count");
  source.wakeupCount = readUnsignedAttribute(folder + "/wakeup_count");
  return source;
}

}  // namespace

std::vector<WakeupSource> readWakeupSources() {
  DIR* folder = ::opendir(kWakeupClass);
  if (folder == nullptr) return {};
  std::vector<std::pair<uint64_t, std::string>> entries;
  while (const dirent* item = ::readdir(folder)) {
    if (const auto number = entryNumber(item->d_name)) entries.emplace_back(*number, item->d_name);
  }
  ::closedir(folder);
  std::sort(entries.begin(), entries.end());
  std::vector<WakeupSource> sources;
  sources.reserve(entries.size());
  for (const auto& [number, entry] : entries) sources.push_back(readSource(entry));
  return sources;
}

std::optional<int> pmWakeupIrq() {
  return readIntAttribute("/sys/power/pm_wakeup_irq");
}

}  // namespace platform
