#include "platform/archive_reader/keyed_unarchiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/archive_reader/plist_nodes.h"
#include "platform/base/text.h"
#include "platform/values/keyed_archive_format.h"
#include "platform/values/plist_value.h"

namespace platform {
namespace {

enum class ClassKind { Array, Dictionary, String, AttributedString, Font, Data, Unknown };

ClassKind kindOfClassName(std::string_view name) {
  if (name == "NSArray" || name == "NSMutableArray") return ClassKind::Array;
  if (name == "NSDictionary" || name == "NSMutableDictionary") return ClassKind::Dictionary;
  if (name == "NSString" || name == "NSMutableString") return ClassKind::String;
  if (name == "NSAttributedString" || name == "NSMutableAttributedString") {
    return ClassKind::AttributedString;
  }
  if (name == "NSFont") return ClassKind::Font;
  if (name == "NSData" || name == "NSMutableData") return ClassKind::Data;
  return ClassKind::Unknown;
}

// A reference: a UID, or the dictionary {CF$UID: n} that XML property lists write for one.
std::optional<uint64_t> uidOf(plist_t node) {
  if (!node) return std::nullopt;
  uint64_t value = 0;
  if (plist_get_node_type(node) == PLIST_UID) {
    plist_get_uid_val(node, &value);
    return value;
  }
  if (plist_get_node_type(node) == PLIST_DICT && plist_dict_get_size(node) == 1) {
    plist_t number = plist_dict_get_item(node, "CF$UID");
    if (number && plist_get_node_type(number) == PLIST_UINT) {
      plist_get_uint_val(number, &value);
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  return std::string(s ? s : "", s ? length : 0);
}

class ArchiveReader {
 public:
  ArchiveReader(plist_t objects, std::string& whyNot)
      : objects_(plistArrayItems(objects)),
        count_(objects_.size()),
        active_(count_, false),
        whyNot_(whyNot) {}

  // The object that the reference `uid` names.
  std::optional<ObjectValue> object(plist_t uid, int depth) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index == 0) return fail("a collection holds nil");
    plist_t node = objects_[*index];
    if (const auto s = stringOf(node)) {
      if (!isValidUtf8(*s)) return fail("a string is not valid Unicode");
      return spend() ? std::optional<ObjectValue>(ObjectValue(*s)) : std::nullopt;
    }
    if (plist_get_node_type(node) != PLIST_DICT) {
      return fail("holds a number, date or data where this reader reads objects");
    }
    if (depth > kMaxDepth) return fail("objects nest too deeply");
    if (active_[*index]) return fail("an object contains itself");
    active_[*index] = true;
    auto value = classedObject(node, depth);
    active_[*index] = false;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 256;
  // Shared references can make the graph unfold far larger than the archive (each array
  // holding the next one twice doubles it); honest sharing (keys, fonts) stays well within
  // this many values per object.
  static constexpr size_t kValuesPerObject = 16;
  static constexpr size_t kValuesAtLeast = 1024;

  std::nullopt_t fail(const std::string& why) {
    if (whyNot_.empty()) whyNot_ = why;
    return std::nullopt;
  }

  bool spend() {
    if (++values_ <= std::max(kValuesAtLeast, kValuesPerObject * count_)) return true;
    fail("the archive unfolds into too many objects");
    return false;
  }

  std::optional<uint64_t> indexOf(plist_t uid) {
    const auto index = uidOf(uid);
    if (!index) {
      fail("an object reference is not a UID");
      return std::nullopt;
    }
    if (*index >= count_) {
      fail("an object reference points past the objects");
      return std::nullopt;
    }
    return index;
  }

  // The referenced node, or nullptr for "$null".
  std::optional<plist_t> resolve(plist_t uid) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index == 0) return static_cast<plist_t>(nullptr);
    return objects_[*index];
  }

  std::optional<ClassKind> kindOf(plist_t object) {
    const auto descriptor = resolve(plist_dict_get_item(object, "$class"));
    if (!descriptor) return std::nullopt;
    if (!*descriptor || plist_get_node_type(*descriptor) != PLIST_DICT) {
      fail("a class reference names no class descriptor");
      return std::nullopt;
    }
    const auto name = stringOf(plist_dict_get_item(*descriptor, "$classname"));
    if (!name) {
      fail("a class descriptor has no $classname");
      return std::nullopt;
    }
    ClassKind kind = kindOfClassName(*name);
    // A subclass that this reader does not know is read as its nearest known ancestor.
    plist_t lineage = plist_dict_get_item(*descriptor, "$classes");
    if (kind == ClassKind::Unknown && lineage && plist_get_node_type(lineage) == PLIST_ARRAY) {
      for (plist_t item : plistArrayItems(lineage)) {
        if (kind != ClassKind::Unknown) break;
        if (const auto ancestor = stringOf(item)) {
          kind = kindOfClassName(*ancestor);
        }
      }
    }
    if (kind == ClassKind::Unknown) {
      fail("holds an object of class " + *name + ", which this reader does not read");
      return std::nullopt;
    }
    return kind;
  }

  std::optional<ObjectValue> classedObject(plist_t object, int depth) {
    const auto kind = kindOf(object);
    if (!kind) return std::nullopt;
    if (!spend()) return std::nullopt;
    switch (*kind) {
      case ClassKind::Array:
        return array(object, depth);
      case ClassKind::Dictionary:
        return dictionary(object, depth);
      case ClassKind::String: {
        auto s = stringMember(object);
        if (!s) return std::nullopt;
        return ObjectValue(std::move(*s));
      }
      case ClassKind::AttributedString: {
        auto styled = attributedString(object, depth);
        if (!styled) return std::nullopt;
        return ObjectValue(std::move(*styled));
      }
      case ClassKind::Font:
        return fail("holds a font outside styled text");
      case ClassKind::Data:
        return fail("holds data outside styled text");
      case ClassKind::Unknown:
        break;
    }
    return std::nullopt;
  }

  std::optional<ObjectValue> array(plist_t object, int depth) {
    plist_t items = member(object, "NS.objects", PLIST_ARRAY);
    if (!items) return std::nullopt;
    ObjectArray result;
    const auto refs = plistArrayItems(items);
    result.reserve(refs.size());
    for (plist_t ref : refs) {
      auto item = this->object(ref, depth + 1);
      if (!item) return std::nullopt;
      result.push_back(std::move(*item));
    }
    return ObjectValue(std::move(result));
  }

  // The NS.keys and NS.objects references of a dictionary, pairwise.
  std::optional<std::pair<std::vector<plist_t>, std::vector<plist_t>>> keysAndObjects(
      plist_t object) {
    plist_t keys = member(object, "NS.keys", PLIST_ARRAY);
    plist_t values = keys ? member(object, "NS.objects", PLIST_ARRAY) : nullptr;
    if (!values) return std::nullopt;
    auto keyRefs = plistArrayItems(keys), valueRefs = plistArrayItems(values);
    if (keyRefs.size() != valueRefs.size()) {
      fail("a dictionary has unequal numbers of keys and objects");
      return std::nullopt;
    }
    return std::make_pair(std::move(keyRefs), std::move(valueRefs));
  }

  std::optional<ObjectValue> dictionary(plist_t object, int depth) {
    const auto entries = keysAndObjects(object);
    if (!entries) return std::nullopt;
    const auto& [keyRefs, valueRefs] = *entries;
    ObjectDictionary result;
    result.reserve(keyRefs.size());
    for (size_t i = 0; i < keyRefs.size(); ++i) {
      auto key = text(keyRefs[i], depth + 1);
      if (!key) return std::nullopt;
      auto value = this->object(valueRefs[i], depth + 1);
      if (!value) return std::nullopt;
      result.emplace_back(std::move(*key), std::move(*value));
    }
    return ObjectValue(std::move(result));
  }

  plist_t member(plist_t object, const char* key, plist_type type) {
    plist_t node = plist_dict_get_item(object, key);
    if (!node || plist_get_node_type(node) != type) {
      fail(std::string("an object lacks a valid ") + key);
      return nullptr;
    }
    return node;
  }

  // NS.string of an NSString object, inline or by reference.
  std::optional<std::string> stringMember(plist_t object) {
    plist_t node = plist_dict_get_item(object, "NS.string");
    if (uidOf(node)) {
      const auto target = resolve(node);
      if (!target) return std::nullopt;
      node = *target;
    }
    auto s = stringOf(node);
    if (!s) return fail("a string object lacks a valid NS.string");
    if (!isValidUtf8(*s)) return fail("a string is not valid Unicode");
    return s;
  }

  // A string: inline or an NSString object, named by the reference `uid`.
  std::optional<std::string> text(plist_t uid, int depth) {
    auto value = object(uid, depth);
    if (!value) return std::nullopt;
    if (const auto* s = value->as<std::string>()) return *s;
    return fail("a key or name is not a string");
  }

  // Bytes: inline or an NSData object.
  std::optional<PlistData> data(plist_t uid) {
    const auto target = resolve(uid);
    if (!target) return std::nullopt;
    plist_t node = *target;
    if (node && plist_get_node_type(node) == PLIST_DICT) {
      const auto kind = kindOf(node);
      if (!kind) return std::nullopt;
      if (*kind != ClassKind::Data) return fail("NSAttributeInfo is not data");
      node = plist_dict_get_item(node, "NS.data");
      if (uidOf(node)) {
        const auto inner = resolve(node);
        if (!inner) return std::nullopt;
        node = *inner;
      }
    }
    if (!node || plist_get_node_type(node) != PLIST_DATA)
      return fail("NSAttributeInfo is not data");
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return PlistData(bytes, bytes + (bytes ? length : 0));
  }

  std::optional<Font> font(plist_t uid, int depth) {
    const auto target = resolve(uid);
    if (!target) return std::nullopt;
    if (!*target || plist_get_node_type(*target) != PLIST_DICT) return fail("NSFont is no font");
    const auto kind = kindOf(*target);
    if (!kind) return std::nullopt;
    if (*kind != ClassKind::Font) return fail("NSFont is no font");
    Font result;
    auto name = text(plist_dict_get_item(*target, "NSName"), depth + 1);
    if (!name) return std::nullopt;
    result.name = std::move(*name);
    plist_t size = plist_dict_get_item(*target, "NSSize");
    if (size && plist_get_node_type(size) == PLIST_REAL) {
      plist_get_real_val(size, &result.pointSize);
    } else if (size && plist_get_node_type(size) == PLIST_UINT) {
      uint64_t points = 0;
      plist_get_uint_val(size, &points);
      result.pointSize = static_cast<double>(points);
    } else {
      return fail("a font lacks a valid NSSize");
    }
    // A size that is no number (NaN), endless or below zero names no font a host could draw.
    if (!std::isfinite(result.pointSize) || result.pointSize < 0) {
      return fail("a font lacks a valid NSSize");
    }
    if (plist_t flags = plist_dict_get_item(*target, "NSfFlags")) {
      if (plist_get_node_type(flags) != PLIST_UINT) return fail("a font's NSfFlags is no integer");
      uint64_t value = 0;
      plist_get_uint_val(flags, &value);
      result.flags = static_cast<uint32_t>(value);
    }
    return result;
  }

  // The font of one attributes dictionary; attributes other than the font are passed over.
  std::optional<std::optional<Font>> runAttributes(plist_t dictionary, int depth) {
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT ||
        kindOf(dictionary) != ClassKind::Dictionary) {
      fail("NSAttributes holds something other than dictionaries");
      return std::nullopt;
    }
    const auto entries = keysAndObjects(dictionary);
    if (!entries) return std::nullopt;
    const auto& [keyRefs, valueRefs] = *entries;
    std::optional<Font> found;
    for (size_t i = 0; i < keyRefs.size(); ++i) {
      const auto key = text(keyRefs[i], depth + 1);
      if (!key) return std::nullopt;
      if (*key != kFontAttribute) continue;
      auto f = font(valueRefs[i], depth + 1);
      if (!f) return std::nullopt;
      found = std::move(*f);
    }
    return found;
  }

  // Styled text: its string, then either one attributes dictionary for the whole text or an
  // array of them with the runs that use them.
  std::optional<AttributedString> attributedString(plist_t object, int depth) {
    plist_t stringRef = plist_dict_get_item(object, "NSString");
    if (!stringRef) return fail("styled text lacks NSString");
    const auto utf8 = text(stringRef, depth + 1);
    if (!utf8) return std::nullopt;
    auto units = decodeUtf8(*utf8);
    if (!units) return fail("a string is not valid Unicode");
    AttributedString styled(*units);

    plist_t attributesRef = plist_dict_get_item(object, "NSAttributes");
    if (!attributesRef) return styled;  // no attributes at all
    const auto attributes = resolve(attributesRef);
    if (!attributes) return std::nullopt;
    if (!*attributes) return styled;
    if (plist_get_node_type(*attributes) != PLIST_DICT) return fail("NSAttributes is no object");
    const auto kind = kindOf(*attributes);
    if (!kind) return std::nullopt;

    if (*kind == ClassKind::Dictionary) {
      const auto f = runAttributes(*attributes, depth + 1);
      if (!f) return std::nullopt;
      if (*f) styled.addFont(0, units->size(), **f);
      return styled;
    }
    if (*kind != ClassKind::Array) return fail("NSAttributes is neither dictionary nor array");
    const auto fonts = runFonts(*attributes, depth);
    if (!fonts) return std::nullopt;
    const auto info = data(plist_dict_get_item(object, "NSAttributeInfo"));
    if (!info) return std::nullopt;
    if (!applyRuns(*info, *fonts, styled)) return std::nullopt;
    return styled;
  }

  // The font of each attributes dictionary in the array `attributes`, in order.
  std::optional<std::vector<std::optional<Font>>> runFonts(plist_t attributes, int depth) {
    plist_t items = member(attributes, "NS.objects", PLIST_ARRAY);
    if (!items) return std::nullopt;
    std::vector<std::optional<Font>> fonts;
    for (plist_t ref : plistArrayItems(items)) {
      const auto dictionary = resolve(ref);
      if (!dictionary) return std::nullopt;
      auto f = runAttributes(*dictionary, depth + 1);
      if (!f) return std::nullopt;
      fonts.push_back(std::move(*f));
    }
    return fonts;
  }

  // NSAttributeInfo: (length, dictionary index) pairs of base-128 numbers that must cover the
  // text exactly.
  bool applyRuns(const PlistData& info, const std::vector<std::optional<Font>>& fonts,
                 AttributedString& styled) {
    const size_t textLength = styled.string().size();
    size_t position = 0, at = 0;
    while (at < info.size()) {
      const auto length = varint(info, at);
      const auto index = length ? varint(info, at) : std::nullopt;
      if (!index) return fail("NSAttributeInfo is cut short"), false;
      if (*index >= fonts.size()) return fail("NSAttributeInfo names a missing dictionary"), false;
      if (*length > textLength - position) return fail("the runs are longer than the text"), false;
      if (fonts[*index]) styled.addFont(position, *length, *fonts[*index]);
      position += *length;
    }
    if (position != textLength) return fail("the runs do not cover the text"), false;
    return true;
  }

  static std::optional<uint64_t> varint(const PlistData& bytes, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const uint8_t byte = bytes[at++];
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::vector<plist_t> objects_;
  size_t count_;
  std::vector<bool> active_;
  std::string& whyNot_;
  size_t values_ = 0;
};

}  // namespace

std::optional<ObjectValue> unarchiveObject(std::string_view bytes, std::string& whyNot) {
  whyNot.clear();
  const auto fail = [&](const char* why) -> std::optional<ObjectValue> {
    whyNot = why;
    return std::nullopt;
  };
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return fail("the archive is too large");
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  const PlistPtr archive(parsed);
  if (!archive || plist_get_node_type(archive.get()) != PLIST_DICT) {
    return fail("not a property list with a dictionary at its top");
  }
  if (stringOf(plist_dict_get_item(archive.get(), "$archiver")) != kArchiverName) {
    return fail("$archiver is not NSKeyedArchiver");
  }
  plist_t version = plist_dict_get_item(archive.get(), "$version");
  uint64_t versionValue = 0;
  if (version && plist_get_node_type(version) == PLIST_UINT) {
    plist_get_uint_val(version, &versionValue);
  }
  if (versionValue != kArchiveVersion) return fail("$version is not 100000");
  plist_t objects = plist_dict_get_item(archive.get(), "$objects");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY ||
      plist_array_get_size(objects) == 0 || stringOf(plist_array_get_item(objects, 0)) != "$null") {
    return fail("$objects does not begin with $null");
  }
  plist_t top = plist_dict_get_item(archive.get(), "$top");
  plist_t root =
      top && plist_get_node_type(top) == PLIST_DICT ? plist_dict_get_item(top, "root") : nullptr;
  if (!root) return fail("$top has no root");
  ArchiveReader reader(objects, whyNot);
  auto value = reader.object(root, 0);
  if (!value && whyNot.empty()) whyNot = "the archive is malformed";
  return value;
}

}  // namespace platform
