#include "platform/desktop/dynamic_store.h"

#include <mutex>

#include "platform/desktop/power_settings.h"

namespace platform {
namespace {

std::mutex sourceMutex;
DynamicStore::Source& replacedSource() {
  static DynamicStore::Source source;
  return source;
}

}  // namespace

std::unique_ptr<DynamicStore> DynamicStore::create(const std::string& name) {
  return std::unique_ptr<DynamicStore>(new DynamicStore(name));
}

std::optional<PlistValue> DynamicStore::copyValue(const std::string& key) const {
  Source source;
  {
    std::lock_guard lock(sourceMutex);
    source = replacedSource();
  }
  if (source) return source(key);
  if (key == kPowerSettingsKey) {
    auto settings = currentPowerSettings();
    if (settings) return PlistValue(std::move(*settings));
  }
  return std::nullopt;
}

void DynamicStore::setSource(Source source) {
  std::lock_guard lock(sourceMutex);
  replacedSource() = std::move(source);
}

}  // namespace platform
