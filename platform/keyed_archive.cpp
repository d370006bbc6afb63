/*
 * Turns object values into binary property lists in the keyed-archive layout, and reads such
 * archives back into values. For writing, ArchiveWriter flattens the value into a table in which
 * objects name one another by index (their UID); finish() wraps that table once encode() has
 * filled it. For reading, unarchiveObject() checks the outer dictionary, then ArchiveReader
 * follows the references from the root, with limits on depth, cycles and total size. A failed read
 * returns nothing and leaves one reason in the caller's `whyNot`.
 */
#include "platform/keyed_archive.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/handles.h"
#include "platform/plist_nodes.h"
#include "platform/text.h"
#include "platform/variant_mapping.h"

namespace platform {
namespace {

constexpr const char* kArchiverName = "NSKeyedArchiver";
// Written to and demanded of an archive alike; a change here makes archives written earlier
// unreadable.
constexpr uint64_t kArchiveVersion = 100000;
constexpr const char* kFontAttribute = "NSFont";

// ---------------------------------------------------------------------------------------------
// Writing

// A NUL in a text is written as U+FFFD, as on the bus; both are one UTF-16 unit, so the run
// lengths still fit the text.
std::u16string withoutNul(std::u16string text) {
  for (char16_t& unit : text) {
    if (unit == 0) unit = 0xFFFD;
  }
  return text;
}

// Run lengths and attribute indexes, each as an unsigned base-128 number, low bits first.
void appendVarint(PlistData& out, uint64_t value) {
  // The high bit says that more bytes follow. 300 becomes 0xAC 0x02: its low seven bits are 44,
  // with 0x80 added, then 300 >> 7 is 2. ArchiveReader::varint() undoes this.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  // Also reached at once for 0, which therefore takes one byte rather than none.
  out.push_back(static_cast<uint8_t>(value));
}

// Two kinds of number run through this class: a Ref names a node in `plist_`, while a uint64_t is
// a UID, an index into `objects_`. uid() goes from the second to the first. One writer makes one
// archive, since its tables of shared objects are never cleared.
class ArchiveWriter {
 public:
  using Ref = BinaryPlistWriter::Ref;
  using Entries = std::vector<std::pair<Ref, Ref>>;

  // Takes UID 0, so that real objects begin at 1 and a reference to 0 can stand for nil.
  ArchiveWriter() { objects_.push_back(plist_.addString("$null")); }

  // Each object takes the next UID before its children, and its class descriptor is written
  // after them, as the platform's archiver does.
  uint64_t encode(const ObjectValue& value) {
    if (const auto* s = value.as<std::string>()) return inlineString(*s);
    if (const auto* a = value.as<ObjectArray>()) return encodeArray(*a);
    if (const auto* d = value.as<ObjectDictionary>()) return encodeDictionary(*d);
    // The last kind left, hence dereferenced without a check: a further kind in ObjectValue needs
    // a line of its own above this one.
    return encodeAttributedString(*value.as<AttributedString>());
  }
  uint64_t encode(const ObjectArray& array) { return encodeArray(array); }

  // Call it last: `objects_` is copied into the list as it stands, so each reserved slot must have
  // been filled by place() by now.
  PlistData finish(uint64_t root) {
    const Ref top = plist_.addDictionary({{key("root"), uid(root)}});
    const Ref archive = plist_.addDictionary({
        {key("$archiver"), key(kArchiverName)},
        {key("$objects"), plist_.addArray(objects_)},
        {key("$top"), top},
        {key("$version"), plist_.addUnsigned(kArchiveVersion)},
    });
    return plist_.finish(archive);
  }

 private:
  // Marks a slot that is reserved but not yet placed, and in `uids_` a UID that has no node yet.
  static constexpr Ref kUnset = ~Ref{0};

  // Gives the index and not a reference, because encoding the children makes `objects_` grow and
  // may move it. Each call must be matched by a place() on the same slot.
  uint64_t reserve() {
    objects_.push_back(kUnset);
    return objects_.size() - 1;
  }

  // For objects that refer to no other archive object, so that no slot has to be held for them
  // beforehand.
  uint64_t add(Ref node) {
    objects_.push_back(node);
    return objects_.size() - 1;
  }

  // Keys and names of the archive's own, written once each.
  Ref key(const std::string& text) {
    // The 0 is only a placeholder, overwritten at once when the text is new; `inserted` tells it
    // apart from a real Ref of 0.
    auto [it, inserted] = keys_.try_emplace(text, 0);
    if (inserted) it->second = plist_.addString(text);
    return it->second;
  }

  // One UID object for each archive object referred to.
  Ref uid(uint64_t value) {
    // UIDs need not arrive in order: asked for 5 while empty, the table grows to six entries, and
    // 0 to 4 stay unset until they are wanted.
    if (value >= uids_.size()) uids_.resize(value + 1, kUnset);
    if (uids_[value] == kUnset) uids_[value] = plist_.addUid(value);
    return uids_[value];
  }

  Ref uidArray(const std::vector<uint64_t>& values) {
    std::vector<Ref> refs;
    refs.reserve(values.size());
    for (uint64_t value : values) refs.push_back(uid(value));
    return plist_.addArray(refs);
  }

  // Equal strings are one object: the unarchiver hands out shared immutable strings anyway.
  uint64_t inlineString(const std::string& utf8) {
    // The iterator stays good across add(), which changes `objects_` and not this map.
    auto [it, inserted] = strings_.try_emplace(utf8, 0);
    // As the bus carries it: a NUL (or a bad byte) as U+FFFD.
    if (inserted) it->second = add(plist_.addString(busSafeString(utf8)));
    return it->second;
  }

  uint64_t classDescriptor(const char* name, std::initializer_list<const char*> lineage) {
    // Found by name alone: the lineage counts only at the first call, so callers that give the
    // same name must give the same lineage. It runs from the class itself up to NSObject, the
    // order in which the reader looks for an ancestor it knows.
    auto [it, inserted] = classes_.try_emplace(name, 0);
    if (inserted) {
      std::vector<Ref> names;
      for (const char* c : lineage) names.push_back(key(c));
      it->second = add(plist_.addDictionary(
          {{key("$classname"), key(name)}, {key("$classes"), plist_.addArray(names)}}));
    }
    return it->second;
  }

  // The object under `slot`: its entries and then "$class".
  void place(uint64_t slot, Entries entries, uint64_t classUid) {
    entries.emplace_back(key("$class"), uid(classUid));
    // Replaces the placeholder from reserve(). The UID was handed out long before, so references
    // to this object made meanwhile hold.
    objects_[slot] = plist_.addDictionary(entries);
  }

  // For the array ["a", "a"] as root: the array takes UID 1, the string 2, and NS.objects holds 2
  // twice; the class descriptor comes last, as 3.
  uint64_t encodeArray(const ObjectArray& array) {
    const uint64_t slot = reserve();
    std::vector<uint64_t> items;
    items.reserve(array.size());
    for (const auto& item : array) items.push_back(encode(item));
    // The compiler may evaluate these arguments in either order. That does not disturb the UIDs:
    // uidArray() adds nodes but no archive objects, and the items were encoded above.
    place(slot, {{key("NS.objects"), uidArray(items)}},
          classDescriptor("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
    return slot;
  }

  uint64_t encodeDictionary(const ObjectDictionary& dictionary) {
    const uint64_t slot = reserve();
    std::vector<uint64_t> keys, values;
    keys.reserve(dictionary.size());
    values.reserve(dictionary.size());
    // All keys are encoded before the first value, and this sets the UIDs: {"a": "x", "b": "a"} as
    // root takes 1, its keys 2 and 3, "x" 4, and the second value is 2 again. Both lists must run
    // in the same order, since the reader pairs them by position.
    for (const auto& entry : dictionary) keys.push_back(inlineString(entry.first));
    for (const auto& entry : dictionary) values.push_back(encode(entry.second));
    place(slot, {{key("NS.keys"), uidArray(keys)}, {key("NS.objects"), uidArray(values)}},
          classDescriptor("NSMutableDictionary",
                          {"NSMutableDictionary", "NSDictionary", "NSObject"}));
    return slot;
  }

  // Unlike inlineString(), this makes a new object at each call, even for equal texts: the class
  // is a mutable one, and sharing it would tie separate styled texts together.
  uint64_t encodeMutableString(const std::u16string& text) {
    const uint64_t slot = reserve();
    place(slot, {{key("NS.string"), plist_.addString(withoutNul(text))}},
          classDescriptor("NSMutableString", {"NSMutableString", "NSString", "NSObject"}));
    return slot;
  }

  // One font object for every use of the same font, as the platform caches its fonts.
  uint64_t encodeFont(const Font& font) {
    // A plain search with ==, so that Font needs no hash or ordering.
    for (const auto& [known, slot] : fonts_) {
      if (known == font) return slot;
    }
    const uint64_t slot = reserve();
    // The name goes through the shared strings, so a font name that also occurs as a key or value
    // is stored once.
    const uint64_t name = inlineString(font.name);
    place(slot,
          {{key("NSName"), uid(name)},
           {key("NSSize"), plist_.addReal(font.pointSize)},
           {key("NSfFlags"), plist_.addUnsigned(font.flags)}},
          classDescriptor("NSFont", {"NSFont", "NSObject"}));
    fonts_.emplace_back(font, slot);
    return slot;
  }

  // The attributes of one run: the font, or none. Equal attributes are one dictionary, as the
  // platform keeps one dictionary for equal attributes of all its styled texts.
  uint64_t encodeAttributes(const std::optional<Font>& font) {
    // Two empty optionals compare equal, so runs without a font share one dictionary too, with
    // empty lists.
    for (const auto& [known, slot] : attributes_) {
      if (known == font) return slot;
    }
    const uint64_t slot = reserve();
    attributes_.emplace_back(font, slot);
    std::vector<uint64_t> keys, values;
    // Without a font both lists stay empty, but the dictionary is written all the same: a run
    // needs something to refer to.
    if (font) {
      keys.push_back(inlineString(kFontAttribute));
      values.push_back(encodeFont(*font));
    }
    place(slot, {{key("NS.keys"), uidArray(keys)}, {key("NS.objects"), uidArray(values)}},
          classDescriptor("NSDictionary", {"NSDictionary", "NSObject"}));
    return slot;
  }

  // Text, then its attributes: one dictionary for a single run; for more, the distinct
  // dictionaries in an array and the runs as (length, index) pairs in NSAttributeInfo.
  uint64_t encodeAttributedString(const AttributedString& styled) {
    const uint64_t slot = reserve();
    // Encodes the text here, before the attributes, so the text takes the UID right after the
    // styled string's own.
    Entries entries{{key("NSString"), uid(encodeMutableString(styled.string()))}};
    const auto& runs = styled.runs();
    if (runs.size() <= 1) {
      // A text without runs is written like one run without a font.
      const std::optional<Font> font = runs.empty() ? std::nullopt : runs.front().font;
      entries.emplace_back(key("NSAttributes"), uid(encodeAttributes(font)));
    } else {
      // The fonts in order of first use; a run's index is a position in this list. Runs of 5
      // plain, 3 bold and 4 plain units give [none, bold] and the bytes 5 0 3 1 4 0.
      std::vector<std::optional<Font>> distinct;
      PlistData info;
      for (const auto& run : runs) {
        size_t index = 0;
        while (index < distinct.size() && distinct[index] != run.font) ++index;
        if (index == distinct.size()) distinct.push_back(run.font);
        // Length first, then index: attributedString() reads them back in this order. Lengths
        // count UTF-16 units, not bytes or characters.
        appendVarint(info, run.length);
        appendVarint(info, index);
      }
      // Reserved before its dictionaries are encoded, to keep the parent's UID ahead of its
      // children's.
      const uint64_t arraySlot = reserve();
      std::vector<uint64_t> dictionaries;
      // May return dictionaries written for an earlier styled text. The array keeps the order of
      // `distinct`, on which the indexes in `info` rest.
      for (const auto& font : distinct) dictionaries.push_back(encodeAttributes(font));
      place(arraySlot, {{key("NS.objects"), uidArray(dictionaries)}},
            classDescriptor("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
      entries.emplace_back(key("NSAttributes"), uid(arraySlot));

      const uint64_t dataSlot = reserve();
      place(dataSlot, {{key("NS.data"), plist_.addData(info.data(), info.size())}},
            classDescriptor("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
      entries.emplace_back(key("NSAttributeInfo"), uid(dataSlot));
    }
    place(slot, std::move(entries),
          classDescriptor("NSMutableAttributedString",
                          {"NSMutableAttributedString", "NSAttributedString", "NSObject"}));
    return slot;
  }

  BinaryPlistWriter plist_;
  std::vector<Ref> objects_;  // "$objects", by UID
  std::vector<Ref> uids_;
  // Gives nodes for bare strings inside the plist, while `strings_` gives UIDs of archive objects.
  // The text "NSFont" can go through both: as a class name here, and there as an attribute key.
  std::unordered_map<std::string, Ref> keys_;
  std::unordered_map<std::string, uint64_t> strings_;
  std::unordered_map<std::string, uint64_t> classes_;
  std::vector<std::pair<Font, uint64_t>> fonts_;
  std::vector<std::pair<std::optional<Font>, uint64_t>> attributes_;
};

// ---------------------------------------------------------------------------------------------
// Reading

enum class ClassKind { Array, Dictionary, String, AttributedString, Font, Data, Unknown };

// Mutable and immutable classes read alike, as the values do not keep the difference. Unknown is
// no error yet: kindOf() then tries the ancestors.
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
  // Lets callers pass the result of a dictionary lookup straight in: a missing key reads as "no
  // reference".
  if (!node) return std::nullopt;
  uint64_t value = 0;
  if (plist_get_node_type(node) == PLIST_UID) {
    plist_get_uid_val(node, &value);
    return value;
  }
  // Exactly one entry, so that a dictionary which merely has a CF$UID among other keys is not
  // taken for a reference.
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
  // A missing node and one of another type give the same answer; callers that care must tell them
  // apart themselves.
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  return std::string(s ? s : "", s ? length : 0);
}

// Borrows the nodes of the parsed tree, which must outlive the reader. object() and
// classedObject() call each other down the graph, while fonts, data and attribute dictionaries are
// reached by resolve() and read in place. The count of values runs on over the reader's whole
// life.
class ArchiveReader {
 public:
  ArchiveReader(plist_t objects, std::string& whyNot)
      : objects_(plistArrayItems(objects)),
        count_(objects_.size()),
        active_(count_, false),
        whyNot_(whyNot) {}

  // The object that the reference `uid` names.
  std::optional<ObjectValue> object(plist_t uid, int depth) {
    // Checks the range too, so the indexing of `objects_` and `active_` below stays inside them.
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    // Refused because ObjectValue is given no nil here; places where "$null" is allowed use
    // resolve() instead.
    if (*index == 0) return fail("a collection holds nil");
    plist_t node = objects_[*index];
    if (const auto s = stringOf(node)) {
      if (!isValidUtf8(*s)) return fail("a string is not valid Unicode");
      // A string counts each time it is reached, even when many references share it, because each
      // one makes a copy.
      return spend() ? std::optional<ObjectValue>(ObjectValue(*s)) : std::nullopt;
    }
    if (plist_get_node_type(node) != PLIST_DICT) {
      return fail("holds a number, date or data where this reader reads objects");
    }
    // Bounds the recursion, and so the call stack. The root is at depth 0, so containers pass down
    // to depth 256 and are refused at 257.
    if (depth > kMaxDepth) return fail("objects nest too deeply");
    // Marks the objects on the path from the root to here, not all those seen: an array may hold
    // the same object twice, but an object met again inside itself would never end.
    if (active_[*index]) return fail("an object contains itself");
    active_[*index] = true;
    auto value = classedObject(node, depth);
    // Must be cleared on failure as well as success, which holds because classedObject() reports
    // failures by its return value.
    active_[*index] = false;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 256;
  // Shared references can make the graph unfold far larger than the archive (each array
  // holding the next one twice doubles it); honest sharing (keys, fonts) stays well within
  // this many values per object.
  static constexpr size_t kValuesPerObject = 16;
  // The floor for small archives: up to 64 objects (64 * 16 = 1024) it decides, above that the
  // share per object does.
  static constexpr size_t kValuesAtLeast = 1024;

  std::nullopt_t fail(const std::string& why) {
    // Keeps the first reason, which comes from the innermost failure; what callers add on the way
    // out would be vaguer.
    if (whyNot_.empty()) whyNot_ = why;
    return std::nullopt;
  }

  bool spend() {
    // With 100 objects the limit is 1600 values, and the 1601st fails. Containers count as well as
    // strings.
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
    // Three outcomes for the caller to tell apart: an empty optional is a bad reference, with the
    // reason noted; a filled one holding nullptr is "$null"; otherwise it holds the node.
    const auto index = indexOf(uid);
    if (!index) return std::nullopt;
    if (*index == 0) return static_cast<plist_t>(nullptr);
    return objects_[*index];
  }

  std::optional<ClassKind> kindOf(plist_t object) {
    // A missing "$class" fails in here too, as a reference that is not a UID.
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
    // Takes the first name it knows in the order listed: a class Foo with the lineage Foo,
    // NSMutableArray, NSArray, NSObject reads as an array.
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
    // Spent before the members are read, so that even empty containers use up the allowance.
    if (!spend()) return std::nullopt;
    switch (*kind) {
      case ClassKind::Array: {
        plist_t items = member(object, "NS.objects", PLIST_ARRAY);
        if (!items) return std::nullopt;
        ObjectArray array;
        const auto refs = plistArrayItems(items);
        array.reserve(refs.size());
        for (plist_t ref : refs) {
          // Needs `this->`, since the parameter `object` hides the method. One bad item fails the
          // whole array; no partial result gets out.
          auto item = this->object(ref, depth + 1);
          if (!item) return std::nullopt;
          array.push_back(std::move(*item));
        }
        return ObjectValue(std::move(array));
      }
      case ClassKind::Dictionary: {
        plist_t keys = member(object, "NS.keys", PLIST_ARRAY);
        // Looked up only when the keys were found, so the one check below covers both.
        plist_t values = keys ? member(object, "NS.objects", PLIST_ARRAY) : nullptr;
        if (!values) return std::nullopt;
        const auto keyRefs = plistArrayItems(keys), valueRefs = plistArrayItems(values);
        if (keyRefs.size() != valueRefs.size()) {
          return fail("a dictionary has unequal numbers of keys and objects");
        }
        ObjectDictionary dictionary;
        dictionary.reserve(keyRefs.size());
        for (size_t i = 0; i < keyRefs.size(); ++i) {
          // Keys may be inline strings or string objects; a key of another kind fails the
          // dictionary. Pairs are appended in archive order, without a look for duplicates.
          auto key = text(keyRefs[i], depth + 1);
          if (!key) return std::nullopt;
          auto value = this->object(valueRefs[i], depth + 1);
          if (!value) return std::nullopt;
          dictionary.emplace_back(std::move(*key), std::move(*value));
        }
        return ObjectValue(std::move(dictionary));
      }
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
        // Reached only for a font that is the root or sits in a collection. Those of styled text
        // are read by font(), which does not come through here.
        return fail("holds a font outside styled text");
      case ClassKind::Data:
        return fail("holds data outside styled text");
      // Not reached, as kindOf() fails rather than return it; the case keeps the switch complete.
      case ClassKind::Unknown:
        break;
    }
    return std::nullopt;
  }

  // Expects the value in place: a reference under `key` has the wrong type and fails. The node
  // returned still belongs to the tree.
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
    // Follows one reference and no further. If it leads to "$null", `node` becomes null and
    // stringOf() below refuses it.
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
    // Goes through object(), so that depth, cycles and the allowance are checked for keys and
    // names too.
    auto value = object(uid, depth);
    if (!value) return std::nullopt;
    if (const auto* s = value->as<std::string>()) return *s;
    return fail("a key or name is not a string");
  }

  // Bytes: inline or an NSData object.
  std::optional<PlistData> data(plist_t uid) {
    // Also catches an absent NSAttributeInfo, since a null reference is not a UID.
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
    // Without bytes both ends are the null pointer, which makes an empty result.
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
    // A real or a whole number will do: the writer puts down a real, but 12 stored as an integer
    // reads as 12.0.
    if (size && plist_get_node_type(size) == PLIST_REAL) {
      plist_get_real_val(size, &result.pointSize);
    } else if (size && plist_get_node_type(size) == PLIST_UINT) {
      uint64_t points = 0;
      plist_get_uint_val(size, &points);
      result.pointSize = static_cast<double>(points);
    } else {
      return fail("a font lacks a valid NSSize");
    }
    // Optional, unlike the name and size: without it the flags keep the value a new Font has.
    if (plist_t flags = plist_dict_get_item(*target, "NSfFlags")) {
      if (plist_get_node_type(flags) != PLIST_UINT) return fail("a font's NSfFlags is no integer");
      uint64_t value = 0;
      plist_get_uint_val(flags, &value);
      // Keeps the low 32 bits only.
      result.flags = static_cast<uint32_t>(value);
    }
    return result;
  }

  // The font of one attributes dictionary; attributes other than the font are passed over.
  std::optional<std::optional<Font>> runAttributes(plist_t dictionary, int depth) {
    // An empty optional from kindOf() differs from Dictionary as well, so its failure ends here
    // too; the reason it noted stays, being the first.
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT ||
        kindOf(dictionary) != ClassKind::Dictionary) {
      fail("NSAttributes holds something other than dictionaries");
      return std::nullopt;
    }
    plist_t keys = member(dictionary, "NS.keys", PLIST_ARRAY);
    plist_t values = keys ? member(dictionary, "NS.objects", PLIST_ARRAY) : nullptr;
    if (!values) return std::nullopt;
    const auto keyRefs = plistArrayItems(keys), valueRefs = plistArrayItems(values);
    if (keyRefs.size() != valueRefs.size()) {
      fail("a dictionary has unequal numbers of keys and objects");
      return std::nullopt;
    }
    std::optional<Font> found;
    for (size_t i = 0; i < keyRefs.size(); ++i) {
      const auto key = text(keyRefs[i], depth + 1);
      if (!key) return std::nullopt;
      // Skipped before the value is looked at, so a colour or another class unknown to this reader
      // does no harm as the value of such an attribute.
      if (*key != kFontAttribute) continue;
      auto f = font(valueRefs[i], depth + 1);
      if (!f) return std::nullopt;
      found = std::move(*f);
    }
    // Filled even when it holds no font: an empty outer optional means failure, an empty inner one
    // a run without a font.
    return found;
  }

  std::optional<AttributedString> attributedString(plist_t object, int depth) {
    plist_t stringRef = plist_dict_get_item(object, "NSString");
    if (!stringRef) return fail("styled text lacks NSString");
    const auto utf8 = text(stringRef, depth + 1);
    if (!utf8) return std::nullopt;
    // Back to UTF-16, the unit in which run lengths are counted; with UTF-8 bytes, text beyond
    // ASCII would put the fonts in the wrong places.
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
      // A single dictionary applies to the whole text, and NSAttributeInfo is not looked at.
      if (*f) styled.addFont(0, units->size(), **f);
      return styled;
    }
    if (*kind != ClassKind::Array) return fail("NSAttributes is neither dictionary nor array");
    plist_t items = member(*attributes, "NS.objects", PLIST_ARRAY);
    if (!items) return std::nullopt;
    // Keeps an entry for a dictionary without a font too, as the run indexes count positions in
    // the archived array.
    std::vector<std::optional<Font>> fonts;
    for (plist_t ref : plistArrayItems(items)) {
      const auto dictionary = resolve(ref);
      if (!dictionary) return std::nullopt;
      auto f = runAttributes(*dictionary, depth + 1);
      if (!f) return std::nullopt;
      fonts.push_back(std::move(*f));
    }
    const auto info = data(plist_dict_get_item(object, "NSAttributeInfo"));
    if (!info) return std::nullopt;
    // `position` counts UTF-16 units of the text, `at` bytes of the run data; varint() moves `at`
    // on.
    size_t position = 0, at = 0;
    while (at < info->size()) {
      const auto length = varint(*info, at);
      // Read only if the length was, so testing the index alone catches data that ends in either
      // number.
      const auto index = length ? varint(*info, at) : std::nullopt;
      if (!index) return fail("NSAttributeInfo is cut short");
      if (*index >= fonts.size()) return fail("NSAttributeInfo names a missing dictionary");
      // Written as a subtraction because `position` never passes the size, whereas adding a huge
      // length to it could wrap round. In a text of 12 units at position 5, a length of 8 is
      // refused, as 7 are left.
      if (*length > units->size() - position) return fail("the runs are longer than the text");
      if (fonts[*index]) styled.addFont(position, *length, *fonts[*index]);
      position += *length;
    }
    // Runs of 5 and 3 on a text of 12 units fail here, and so does empty run data for a text that
    // is not empty.
    if (position != units->size()) return fail("the runs do not cover the text");
    return styled;
  }

  static std::optional<uint64_t> varint(const PlistData& bytes, size_t& at) {
    uint64_t value = 0;
    // Stops after ten bytes, at shift 63, since a shift of 64 or more is undefined for this type.
    // 0xAC 0x02 gives 44 + (2 << 7) = 300. Bytes that run out before one without the high bit give
    // nothing.
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const uint8_t byte = bytes[at++];
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  // The constructor takes `count_` from `objects_` and sizes `active_` by `count_`; members are
  // initialised in the order declared here, so keep these three as they are.
  std::vector<plist_t> objects_;
  size_t count_;
  std::vector<bool> active_;
  std::string& whyNot_;
  size_t values_ = 0;
};

}  // namespace

std::optional<PlistData> archivedData(const ObjectValue& root) {
  ArchiveWriter writer;
  // The root is the first object after "$null", so this is 1.
  const uint64_t rootUid = writer.encode(root);
  return writer.finish(rootUid);
}

// Gives the same archive as an ObjectValue holding the array, without the caller having to make
// one.
std::optional<PlistData> archivedData(const ObjectArray& root) {
  ArchiveWriter writer;
  const uint64_t rootUid = writer.encode(root);
  return writer.finish(rootUid);
}

std::optional<ObjectValue> unarchiveObject(std::string_view bytes, std::string& whyNot) {
  whyNot.clear();
  const auto fail = [&](const char* why) -> std::optional<ObjectValue> {
    whyNot = why;
    return std::nullopt;
  };
  // The parser takes a 32-bit length; the cast below would silently cut a larger one short.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return fail("the archive is too large");
  plist_t parsed = nullptr;
  // Reads XML as well as binary lists, which is why uidOf() knows the CF$UID form. The result code
  // is not needed: `parsed` stays null when nothing could be read.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  // Owns the whole tree until the return. The nodes used below are borrowed from it, while the
  // value handed back holds copies.
  const PlistPtr archive(parsed);
  if (!archive || plist_get_node_type(archive.get()) != PLIST_DICT) {
    return fail("not a property list with a dictionary at its top");
  }
  // A missing or non-string entry gives an empty optional, which is unequal to the name and so
  // refused as well.
  if (stringOf(plist_dict_get_item(archive.get(), "$archiver")) != kArchiverName) {
    return fail("$archiver is not NSKeyedArchiver");
  }
  plist_t version = plist_dict_get_item(archive.get(), "$version");
  // Stays 0 when the version is missing or not an integer, and so fails the comparison below.
  uint64_t versionValue = 0;
  if (version && plist_get_node_type(version) == PLIST_UINT) {
    plist_get_uint_val(version, &versionValue);
  }
  if (versionValue != kArchiveVersion) return fail("$version is not 100000");
  plist_t objects = plist_dict_get_item(archive.get(), "$objects");
  // The order matters: type, then size, then the first item, each test relying on the one before.
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY ||
      plist_array_get_size(objects) == 0 || stringOf(plist_array_get_item(objects, 0)) != "$null") {
    return fail("$objects does not begin with $null");
  }
  plist_t top = plist_dict_get_item(archive.get(), "$top");
  plist_t root =
      top && plist_get_node_type(top) == PLIST_DICT ? plist_dict_get_item(top, "root") : nullptr;
  if (!root) return fail("$top has no root");
  // Shares the caller's text, still empty at this point, as the reader's fail() needs to record
  // its first reason.
  ArchiveReader reader(objects, whyNot);
  auto value = reader.object(root, 0);
  // A fallback, so that a failure never comes back without a reason.
  if (!value && whyNot.empty()) whyNot = "the archive is malformed";
  return value;
}

}  // namespace platform
