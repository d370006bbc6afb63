#include "platform/plist_value.h"

#include <algorithm>

namespace platform {

void PlistDictionary::set(std::string key, PlistValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const PlistValue* PlistDictionary::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

bool PlistDictionary::remove(std::string_view key) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool PlistDictionary::operator==(const PlistDictionary& other) const {
  if (size() != other.size()) return false;
  return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    const PlistValue* theirs = other.find(entry.first);
    return theirs != nullptr && *theirs == entry.second;
  });
}

bool PlistValue::operator==(const PlistValue& other) const {
  return storage_ == other.storage_;
}

}  // namespace platform
