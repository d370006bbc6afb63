// A store that answers keys with property-list values, or with nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/plist_value.h"

namespace platform {

// The current power settings: the two sleep timers in minutes, and more (their entries are
// named in power_keys.h).
inline constexpr const char* kPowerSettingsKey = "State:/IOKit/PowerManagement/CurrentSettings";

class DynamicStore {
 public:
  using Source = std::function<std::optional<PlistValue>(const std::string& key)>;

  // A connection to the store; `name` identifies the client. Every connection reads afresh.
  static std::unique_ptr<DynamicStore> create(const std::string& name);

  // The value under `key` now, or nothing.
  std::optional<PlistValue> copyValue(const std::string& key) const;

  // Answers every key from `source` instead of the system (tests); nullptr restores it.
  static void setSource(Source source);

 private:
  explicit DynamicStore(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace platform
