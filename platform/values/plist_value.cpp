#include "platform/values/plist_value.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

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

std::ostream& operator<<(std::ostream& out, const PlistDictionary& dictionary) {
  out << '{';
  const char* separator = "";
  for (const auto& [key, value] : dictionary) {
    out << separator << key << ": " << value;
    separator = ", ";
  }
  return out << '}';
}

std::ostream& operator<<(std::ostream& out, const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::Boolean:
      return out << (*value.as<bool>() ? "true" : "false");
    case PlistValue::Kind::Int32:
      return out << *value.as<int32_t>();
    case PlistValue::Kind::Int64:
      return out << *value.as<int64_t>() << 'L';
    case PlistValue::Kind::Real:
      return out << *value.as<double>();
    case PlistValue::Kind::String:
      return out << '"' << *value.as<std::string>() << '"';
    case PlistValue::Kind::Data: {
      const PlistData& data = *value.as<PlistData>();
      out << '<' << data.size() << " bytes";
      constexpr size_t kShown = 16;
      if (!data.empty()) out << ':';
      for (size_t i = 0; i < std::min(data.size(), kShown); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        out << ' ' << hex;
      }
      return out << (data.size() > kShown ? " ...>" : ">");
    }
    case PlistValue::Kind::Array: {
      out << '[';
      const char* separator = "";
      for (const auto& item : *value.as<PlistArray>()) {
        out << separator << item;
        separator = ", ";
      }
      return out << ']';
    }
    case PlistValue::Kind::Dictionary:
      return out << *value.as<PlistDictionary>();
  }
  return out;
}

}  // namespace platform
