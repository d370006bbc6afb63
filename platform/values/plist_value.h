// The property-list value: what dictionaries, arrays and notification payloads hold.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;

using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<uint8_t>;

// A string-keyed dictionary that keeps its keys in the order they were first set, so payloads
// read the same way every time they are shown.
class PlistDictionary {
 public:
  using Entry = std::pair<std::string, PlistValue>;

  // Stores `value` under `key`; an earlier value under the key is replaced in its place.
  void set(std::string key, PlistValue value);
  const PlistValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool remove(std::string_view key);

  // Defined below, where PlistValue is complete.
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  // Dictionaries are equal when they hold the same keys with equal values, in any order.
  bool operator==(const PlistDictionary& other) const;

 private:
  std::vector<Entry> entries_;
};

// Dictionaries are shared where several owners must see the same object.
using DictionaryRef = std::shared_ptr<PlistDictionary>;

class PlistValue {
 public:
  enum class Kind { Boolean, Int32, Int64, Real, String, Data, Array, Dictionary };

  PlistValue() : storage_(false) {}
  PlistValue(bool b) : storage_(b) {}
  PlistValue(int32_t i) : storage_(i) {}
  PlistValue(int64_t i) : storage_(i) {}
  PlistValue(double d) : storage_(d) {}
  PlistValue(std::string s) : storage_(std::move(s)) {}
  PlistValue(std::string_view s) : storage_(std::string(s)) {}
  PlistValue(const char* s) : storage_(std::string(s)) {}
  PlistValue(PlistData d) : storage_(std::move(d)) {}
  PlistValue(PlistArray a) : storage_(std::move(a)) {}
  PlistValue(PlistDictionary d) : storage_(std::move(d)) {}

  Kind kind() const { return static_cast<Kind>(storage_.index()); }

  // The value as T, or nullptr when it holds another kind.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&storage_);
  }

  bool operator==(const PlistValue& other) const;

 private:
  std::variant<bool, int32_t, int64_t, double, std::string, PlistData, PlistArray, PlistDictionary>
      storage_;
};

// A short readable form for logs and test failures: true, 3, 2.5, "text", <4 bytes: 0a0b0c0d>,
// [a, b], {key: value}.
std::ostream& operator<<(std::ostream& out, const PlistValue& value);
std::ostream& operator<<(std::ostream& out, const PlistDictionary& dictionary);

inline size_t PlistDictionary::size() const {
  return entries_.size();
}
inline bool PlistDictionary::empty() const {
  return entries_.empty();
}
inline std::vector<PlistDictionary::Entry>::const_iterator PlistDictionary::begin() const {
  return entries_.begin();
}
inline std::vector<PlistDictionary::Entry>::const_iterator PlistDictionary::end() const {
  return entries_.end();
}

}  // namespace platform
