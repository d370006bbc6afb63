// Styled text: UTF-16 text with font runs, and the object graphs that keyed archives hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

struct Font {
  std::string name;
  double pointSize = 0;
  uint32_t flags = 0;

  // The bold system font at `pointSize`.
  static Font boldSystemFont(double pointSize);
  bool operator==(const Font&) const = default;
};

// Text with one attribute, the font, over ranges counted in UTF-16 code units.
class AttributedString {
 public:
  struct Run {
    size_t length = 0;
    std::optional<Font> font;  // nothing: the run carries no attribute
    bool operator==(const Run&) const = default;
  };

  AttributedString() = default;
  explicit AttributedString(std::u16string text);

  const std::u16string& string() const { return text_; }
  // Sets the font over [location, location + length), clipped to the text; an empty range
  // changes nothing.
  void addFont(size_t location, size_t length, const Font& font);
  // Runs that cover the whole text in order, neighbours with equal attributes merged. The empty
  // text has no runs.
  const std::vector<Run>& runs() const { return runs_; }

  bool operator==(const AttributedString&) const = default;

 private:
  std::u16string text_;
  std::vector<Run> runs_;
};

class ObjectValue;
using ObjectArray = std::vector<ObjectValue>;
using ObjectDictionary = std::vector<std::pair<std::string, ObjectValue>>;  // in key order set

// An object of a keyed archive: a string, styled text, an array or a string-keyed dictionary.
class ObjectValue {
 public:
  ObjectValue(std::string s) : storage_(std::move(s)) {}
  ObjectValue(AttributedString s) : storage_(std::move(s)) {}
  ObjectValue(ObjectArray a) : storage_(std::move(a)) {}
  ObjectValue(ObjectDictionary d) : storage_(std::move(d)) {}

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&storage_);
  }
  // The value under `key` in a dictionary; nullptr otherwise.
  const ObjectValue* find(const std::string& key) const;

  bool operator==(const ObjectValue& other) const;

 private:
  std::variant<std::string, AttributedString, ObjectArray, ObjectDictionary> storage_;
};

}  // namespace platform
