// Reading a keyed archive's objects out of its binary property list: the checks of the
// archive's frame ($archiver, $version, $objects, $top) and the reader of the objects under it,
// shared by the unarchiver, which reads the whole graph, and ArchivedArray, which reads one item
// at a time. Internal to the archive reader.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/archive_reader/binary_plist_reader.h"
#include "platform/base/text.h"
#include "platform/values/keyed_archive_format.h"
#include "platform/values/styled_text.h"

namespace platform::archive {

using Kind = BinaryPlistReader::Kind;
using Node = BinaryPlistReader::Object;

enum class ClassKind { Array, Dictionary, String, AttributedString, Font, Data, Unknown };

inline ClassKind kindOfClassName(std::string_view name) {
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

// Reads the archive's objects where they lie in the property list, each when a reference
// reaches it, checking each as it goes. It keeps what many objects share (class kinds, the
// fonts of attributes dictionaries) from one object to the next, so one reader serves every
// object read from the same list.
class ArchiveReader {
 public:
  ArchiveReader(const BinaryPlistReader& plist, Node objects, std::string& whyNot)
      : plist_(plist), objects_(objects), active_(objects.count, false), whyNot_(whyNot) {}

  // The items (NS.objects) of the array object that `uid` names; nothing when it names none.
  std::optional<Node> arrayItems(const std::optional<Node>& uid) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    const auto node = *index == 0 ? std::nullopt : archived(*index);
    if (!node || node->kind != Kind::Dictionary || kindOf(*node) != ClassKind::Array) {
      return fail("the archive holds no array");
    }
    return typedMember(*node, "NS.objects", Kind::Array);
  }

  // Item `i` of an array node, below its count.
  std::optional<Node> item(const Node& array, uint64_t i) {
    return node(plist_.reference(array, i));
  }

  // The object that the reference `uid` names.
  std::optional<ObjectValue> object(const std::optional<Node>& uid, int depth) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index == 0) return fail("a collection holds nil");
    const auto node = archived(*index);
    if (!node) return std::nullopt;
    if (node->kind == Kind::String) {
      auto s = stringOf(*node);
      if (!s) return std::nullopt;
      return spend() ? std::optional<ObjectValue>(ObjectValue(std::move(*s))) : std::nullopt;
    }
    if (node->kind != Kind::Dictionary) {
      return fail("holds a number, date or data where this reader reads objects");
    }
    if (depth > kMaxDepth) return fail("objects nest too deeply");
    if (active_[*index]) return fail("an object contains itself");
    active_[*index] = true;
    auto value = classedObject(*node, depth);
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
    if (++values_ <= std::max(kValuesAtLeast, kValuesPerObject * objects_.count)) return true;
    fail("the archive unfolds into too many objects");
    return false;
  }

  // The property-list object `ref` names.
  std::optional<Node> node(BinaryPlistReader::Ref ref) {
    auto found = plist_.object(ref);
    if (!found) fail("the property list is malformed");
    return found;
  }

  // The member `key` of a dictionary node, if it has one.
  std::optional<Node> member(const Node& dictionary, std::string_view key) {
    const auto ref = plist_.find(dictionary, key);
    if (!ref) return std::nullopt;
    return node(*ref);
  }

  // The archive's object `index`, below the number of objects.
  std::optional<Node> archived(uint64_t index) { return item(objects_, index); }

  std::optional<std::string> stringOf(const Node& node) {
    auto s = plist_.string(node);
    if (!s || !isValidUtf8(*s)) return fail("a string is not valid Unicode");
    return s;
  }

  // A reference: a UID, or the dictionary {CF$UID: n} that XML property lists write for one.
  std::optional<uint64_t> uidOf(const std::optional<Node>& node) {
    if (!node) return std::nullopt;
    if (node->kind == Kind::Uid) return plist_.uid(*node);
    if (node->kind == Kind::Dictionary && node->count == 1) {
      if (const auto number = member(*node, "CF$UID")) return plist_.integer(*number);
    }
    return std::nullopt;
  }

  std::optional<uint64_t> indexOf(const std::optional<Node>& uid) {
    const auto index = uidOf(uid);
    if (!index) {
      fail("an object reference is not a UID");
      return std::nullopt;
    }
    if (*index >= objects_.count) {
      fail("an object reference points past the objects");
      return std::nullopt;
    }
    return index;
  }

  // The referenced node, or nothing inside for "$null".
  std::optional<std::optional<Node>> resolve(const std::optional<Node>& uid) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index == 0) return std::optional<Node>();
    auto found = archived(*index);
    if (!found) return std::nullopt;
    return found;
  }

  std::optional<ClassKind> kindOf(const Node& object) {
    const auto index = indexOf(member(object, "$class"));
    if (!index) return std::nullopt;
    // An archive names a handful of classes, each from thousands of objects.
    if (*index < classKinds_.size() && classKinds_[*index]) return *classKinds_[*index];
    const auto descriptor = *index == 0 ? std::nullopt : archived(*index);
    if (!descriptor || descriptor->kind != Kind::Dictionary) {
      fail("a class reference names no class descriptor");
      return std::nullopt;
    }
    const auto kind = kindOfDescriptor(*descriptor);
    if (kind) {
      if (*index >= classKinds_.size()) classKinds_.resize(*index + 1);
      classKinds_[*index] = *kind;
    }
    return kind;
  }

  std::optional<ClassKind> kindOfDescriptor(const Node& descriptor) {
    const auto nameNode = member(descriptor, "$classname");
    const auto name = nameNode ? plist_.string(*nameNode) : std::nullopt;
    if (!name) {
      fail("a class descriptor has no $classname");
      return std::nullopt;
    }
    ClassKind kind = kindOfClassName(*name);
    // A subclass that this reader does not know is read as its nearest known ancestor.
    const auto lineage = member(descriptor, "$classes");
    if (kind == ClassKind::Unknown && lineage && lineage->kind == Kind::Array) {
      for (uint64_t i = 0; i < lineage->count && kind == ClassKind::Unknown; ++i) {
        const auto ancestorNode = item(*lineage, i);
        if (!ancestorNode) return std::nullopt;
        if (const auto ancestor = plist_.string(*ancestorNode)) kind = kindOfClassName(*ancestor);
      }
    }
    if (kind == ClassKind::Unknown) {
      fail("holds an object of class " + replacingInUtf8(*name) +
           ", which this reader does not read");
      return std::nullopt;
    }
    return kind;
  }

  std::optional<ObjectValue> classedObject(const Node& object, int depth) {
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

  std::optional<Node> typedMember(const Node& object, const char* key, Kind kind) {
    const auto found = member(object, key);
    if (!found || found->kind != kind) {
      fail(std::string("an object lacks a valid ") + key);
      return std::nullopt;
    }
    return found;
  }

  std::optional<ObjectValue> array(const Node& object, int depth) {
    const auto items = typedMember(object, "NS.objects", Kind::Array);
    if (!items) return std::nullopt;
    ObjectArray result;
    result.reserve(items->count);
    for (uint64_t i = 0; i < items->count; ++i) {
      auto value = this->object(item(*items, i), depth + 1);
      if (!value) return std::nullopt;
      result.push_back(std::move(*value));
    }
    return ObjectValue(std::move(result));
  }

  // The NS.keys and NS.objects arrays of a dictionary, of equal length.
  std::optional<std::pair<Node, Node>> keysAndObjects(const Node& object) {
    const auto keys = typedMember(object, "NS.keys", Kind::Array);
    const auto values = keys ? typedMember(object, "NS.objects", Kind::Array) : std::nullopt;
    if (!values) return std::nullopt;
    if (keys->count != values->count) {
      fail("a dictionary has unequal numbers of keys and objects");
      return std::nullopt;
    }
    return std::make_pair(*keys, *values);
  }

  std::optional<ObjectValue> dictionary(const Node& object, int depth) {
    const auto entries = keysAndObjects(object);
    if (!entries) return std::nullopt;
    const auto& [keys, values] = *entries;
    ObjectDictionary result;
    result.reserve(keys.count);
    for (uint64_t i = 0; i < keys.count; ++i) {
      auto key = text(item(keys, i), depth + 1);
      if (!key) return std::nullopt;
      auto value = this->object(item(values, i), depth + 1);
      if (!value) return std::nullopt;
      result.emplace_back(std::move(*key), std::move(*value));
    }
    return ObjectValue(std::move(result));
  }

  // NS.string of an NSString object, inline or by reference.
  std::optional<std::string> stringMember(const Node& object) {
    const auto found = stringMemberNode(object);
    if (!found) return std::nullopt;
    return stringOf(*found);
  }

  std::optional<Node> stringMemberNode(const Node& object) {
    auto found = member(object, "NS.string");
    if (found && found->kind != Kind::String && uidOf(found)) {
      const auto target = resolve(found);
      if (!target) return std::nullopt;
      found = *target;
    }
    if (!found || found->kind != Kind::String) {
      return fail("a string object lacks a valid NS.string");
    }
    return found;
  }

  // The text of styled text, named by `uid`, as UTF-16. Read straight from its NSString object
  // when it is one, as the platform's archiver writes it; else as any other text.
  std::optional<std::u16string> textUnits(const std::optional<Node>& uid, int depth) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    const auto node = *index == 0 ? std::nullopt : archived(*index);
    if (node && node->kind == Kind::Dictionary && kindOf(*node) == ClassKind::String) {
      if (!spend()) return std::nullopt;
      const auto found = stringMemberNode(*node);
      if (!found) return std::nullopt;
      auto units = plist_.units(*found);
      if (!units) return fail("a string is not valid Unicode");
      return units;
    }
    const auto utf8 = text(uid, depth);
    if (!utf8) return std::nullopt;
    auto units = decodeUtf8(*utf8);
    if (!units) return fail("a string is not valid Unicode");
    return units;
  }

  // A string: inline or an NSString object, named by the reference `uid`.
  std::optional<std::string> text(const std::optional<Node>& uid, int depth) {
    // Most are inline strings (every key is): read as they lie, as object() would read them.
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index != 0) {
      const auto node = archived(*index);
      if (!node) return std::nullopt;
      if (node->kind == Kind::String) {
        auto s = stringOf(*node);
        if (!s || !spend()) return std::nullopt;
        return s;
      }
    }
    auto value = object(uid, depth);
    if (!value) return std::nullopt;
    if (auto* s = value->as<std::string>()) return std::move(*s);
    return fail("a key or name is not a string");
  }

  // Bytes: inline or an NSData object.
  std::optional<std::string_view> data(const std::optional<Node>& uid) {
    const auto target = resolve(uid);
    if (!target) return std::nullopt;
    std::optional<Node> found = *target;
    if (found && found->kind == Kind::Dictionary) {
      const auto kind = kindOf(*found);
      if (!kind) return std::nullopt;
      if (*kind != ClassKind::Data) return fail("NSAttributeInfo is not data");
      found = member(*found, "NS.data");
      if (found && found->kind != Kind::Data && uidOf(found)) {
        const auto inner = resolve(found);
        if (!inner) return std::nullopt;
        found = *inner;
      }
    }
    if (!found || found->kind != Kind::Data) return fail("NSAttributeInfo is not data");
    return plist_.data(*found);
  }

  std::optional<Font> font(const std::optional<Node>& uid, int depth) {
    const auto target = resolve(uid);
    if (!target) return std::nullopt;
    if (!*target || (*target)->kind != Kind::Dictionary) return fail("NSFont is no font");
    const Node& object = **target;
    const auto kind = kindOf(object);
    if (!kind) return std::nullopt;
    if (*kind != ClassKind::Font) return fail("NSFont is no font");
    Font result;
    auto name = text(member(object, "NSName"), depth + 1);
    if (!name) return std::nullopt;
    result.name = std::move(*name);
    const auto size = member(object, "NSSize");
    if (const auto points = size ? plist_.real(*size) : std::nullopt) {
      result.pointSize = *points;
    } else if (const auto whole = size ? plist_.integer(*size) : std::nullopt) {
      result.pointSize = static_cast<double>(*whole);
    } else {
      return fail("a font lacks a valid NSSize");
    }
    // A size that is no number (NaN), endless or below zero names no font a host could draw.
    if (!std::isfinite(result.pointSize) || result.pointSize < 0) {
      return fail("a font lacks a valid NSSize");
    }
    if (const auto flags = member(object, "NSfFlags")) {
      const auto value = plist_.integer(*flags);
      if (!value) return fail("a font's NSfFlags is no integer");
      result.flags = static_cast<uint32_t>(*value);
    }
    return result;
  }

  // The font of the attributes dictionary that `uid` names; attributes other than the font are
  // passed over. Styled texts share their attributes dictionaries: each is read once.
  std::optional<std::optional<Font>> runAttributes(const std::optional<Node>& uid, int depth) {
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (const auto known = fontsOfAttributes_.find(*index); known != fontsOfAttributes_.end()) {
      return known->second;
    }
    const auto dictionary = *index == 0 ? std::nullopt : archived(*index);
    if (!dictionary || dictionary->kind != Kind::Dictionary ||
        kindOf(*dictionary) != ClassKind::Dictionary) {
      fail("NSAttributes holds something other than dictionaries");
      return std::nullopt;
    }
    const auto entries = keysAndObjects(*dictionary);
    if (!entries) return std::nullopt;
    const auto& [keys, values] = *entries;
    std::optional<Font> found;
    for (uint64_t i = 0; i < keys.count; ++i) {
      const auto key = text(item(keys, i), depth + 1);
      if (!key) return std::nullopt;
      if (*key != kFontAttribute) continue;
      auto f = font(item(values, i), depth + 1);
      if (!f) return std::nullopt;
      found = std::move(*f);
    }
    fontsOfAttributes_.emplace(*index, found);
    return found;
  }

  // Styled text: its string, then either one attributes dictionary for the whole text or an
  // array of them with the runs that use them.
  std::optional<AttributedString> attributedString(const Node& object, int depth) {
    const auto stringRef = member(object, "NSString");
    if (!stringRef) return fail("styled text lacks NSString");
    auto units = textUnits(stringRef, depth + 1);
    if (!units) return std::nullopt;
    AttributedString styled(std::move(*units));
    const size_t length = styled.string().size();

    const auto attributesRef = member(object, "NSAttributes");
    if (!attributesRef) return styled;  // no attributes at all
    const auto attributes = resolve(attributesRef);
    if (!attributes) return std::nullopt;
    if (!*attributes) return styled;
    if ((*attributes)->kind != Kind::Dictionary) return fail("NSAttributes is no object");
    const auto kind = kindOf(**attributes);
    if (!kind) return std::nullopt;

    if (*kind == ClassKind::Dictionary) {
      const auto f = runAttributes(attributesRef, depth + 1);
      if (!f) return std::nullopt;
      if (*f) styled.addFont(0, length, **f);
      return styled;
    }
    if (*kind != ClassKind::Array) return fail("NSAttributes is neither dictionary nor array");
    const auto fonts = runFonts(**attributes, depth);
    if (!fonts) return std::nullopt;
    const auto info = data(member(object, "NSAttributeInfo"));
    if (!info) return std::nullopt;
    if (!applyRuns(*info, *fonts, styled)) return std::nullopt;
    return styled;
  }

  // The font of each attributes dictionary in the array `attributes`, in order.
  std::optional<std::vector<std::optional<Font>>> runFonts(const Node& attributes, int depth) {
    const auto items = typedMember(attributes, "NS.objects", Kind::Array);
    if (!items) return std::nullopt;
    std::vector<std::optional<Font>> fonts;
    for (uint64_t i = 0; i < items->count; ++i) {
      auto f = runAttributes(item(*items, i), depth + 1);
      if (!f) return std::nullopt;
      fonts.push_back(std::move(*f));
    }
    return fonts;
  }

  // NSAttributeInfo: (length, dictionary index) pairs of base-128 numbers that must cover the
  // text exactly.
  bool applyRuns(std::string_view info, const std::vector<std::optional<Font>>& fonts,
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

  static std::optional<uint64_t> varint(std::string_view bytes, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const auto byte = static_cast<uint8_t>(bytes[at++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  const BinaryPlistReader& plist_;
  Node objects_;  // "$objects"
  std::vector<bool> active_;
  std::vector<std::optional<ClassKind>> classKinds_;  // by the descriptor's index
  std::unordered_map<uint64_t, std::optional<Font>> fontsOfAttributes_;  // by the dictionary's
  std::string& whyNot_;
  size_t values_ = 0;
};

// An archive's frame, checked: its "$objects" array and the reference "$top" gives as root.
struct Frame {
  BinaryPlistReader::Object objects;
  BinaryPlistReader::Object root;
};
// Nothing, with the reason in `whyNot`, when the list is no keyed archive.
std::optional<Frame> frameOf(const BinaryPlistReader& plist, std::string& whyNot);

// An XML property list as a binary one, which the reader reads; nothing when libplist cannot
// read it.
std::optional<std::string> binaryOfXml(std::string_view bytes);

}  // namespace platform::archive
