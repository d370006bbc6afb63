#include "platform/values/keyed_archive.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "platform/values/binary_plist.h"
#include "platform/values/keyed_archive_format.h"

namespace platform {
namespace {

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
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

class ArchiveWriter {
 public:
  using Ref = BinaryPlistWriter::Ref;
  using Entries = std::vector<std::pair<Ref, Ref>>;

  ArchiveWriter() { objects_.push_back(plist_.addString("$null")); }

  // Each object takes the next UID before its children, and its class descriptor is written
  // after them, as the platform's archiver does.
  uint64_t encode(const ObjectValue& value) {
    if (const auto* s = value.as<std::string>()) return inlineString(*s);
    if (const auto* a = value.as<ObjectArray>()) return encodeArray(*a);
    if (const auto* d = value.as<ObjectDictionary>()) return encodeDictionary(*d);
    return encodeAttributedString(*value.as<AttributedString>());
  }
  uint64_t encode(const ObjectArray& array) { return encodeArray(array); }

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
  static constexpr Ref kUnset = ~Ref{0};

  uint64_t reserve() {
    objects_.push_back(kUnset);
    return objects_.size() - 1;
  }

  uint64_t add(Ref node) {
    objects_.push_back(node);
    return objects_.size() - 1;
  }

  // Keys and names of the archive's own, written once each. There are a dozen or so, all
  // string literals: a list looked through, by address first, is cheaper than hashing each.
  Ref key(std::string_view text) {
    for (const auto& [known, ref] : keys_) {
      if (known.data() == text.data() && known.size() == text.size()) return ref;
    }
    for (const auto& [known, ref] : keys_) {
      if (known == text) return ref;
    }
    const Ref ref = plist_.addString(text);
    keys_.emplace_back(text, ref);
    return ref;
  }

  // One UID object for each archive object referred to.
  Ref uid(uint64_t value) {
    if (value >= uids_.size()) uids_.resize(value + 1, kUnset);
    if (uids_[value] == kUnset) uids_[value] = plist_.addUid(value);
    return uids_[value];
  }

  Ref uidArray(const std::vector<uint64_t>& values) {
    refs_.clear();
    for (uint64_t value : values) refs_.push_back(uid(value));
    return plist_.addArray(refs_);
  }

  // Equal strings are one object: the unarchiver hands out shared immutable strings anyway.
  uint64_t inlineString(const std::string& utf8) {
    auto [it, inserted] = strings_.try_emplace(utf8, 0);
    // As in a styled text: a NUL (or a bad byte) as U+FFFD. Noncharacters stay: the archive
    // crosses the bus as bytes, and the same text must read the same in both places.
    if (inserted) {
      it->second = add(plist_.addString(replacingInUtf8(utf8, [](char32_t c) { return c == 0; })));
    }
    return it->second;
  }

  uint64_t classDescriptor(std::string_view name, std::initializer_list<std::string_view> lineage) {
    for (const auto& [known, slot] : classes_) {
      if (known.data() == name.data() || known == name) return slot;
    }
    std::vector<Ref> names;
    for (const std::string_view c : lineage) names.push_back(key(c));
    const uint64_t slot = add(plist_.addDictionary(
        {{key("$classname"), key(name)}, {key("$classes"), plist_.addArray(names)}}));
    classes_.emplace_back(name, slot);
    return slot;
  }

  // The object under `slot`: its entries and then "$class".
  void place(uint64_t slot, std::initializer_list<std::pair<Ref, Ref>> entries, uint64_t classUid) {
    entries_.assign(entries);
    entries_.emplace_back(key("$class"), uid(classUid));
    objects_[slot] = plist_.addDictionary(entries_);
  }
  void place(uint64_t slot, const Entries& entries, uint64_t classUid) {
    entries_.assign(entries.begin(), entries.end());
    entries_.emplace_back(key("$class"), uid(classUid));
    objects_[slot] = plist_.addDictionary(entries_);
  }

  uint64_t encodeArray(const ObjectArray& array) {
    const uint64_t slot = reserve();
    std::vector<uint64_t> items;
    items.reserve(array.size());
    for (const auto& item : array) items.push_back(encode(item));
    place(slot, {{key("NS.objects"), uidArray(items)}},
          classDescriptor("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
    return slot;
  }

  uint64_t encodeDictionary(const ObjectDictionary& dictionary) {
    const uint64_t slot = reserve();
    std::vector<uint64_t> keys, values;
    keys.reserve(dictionary.size());
    values.reserve(dictionary.size());
    for (const auto& entry : dictionary) keys.push_back(inlineString(entry.first));
    for (const auto& entry : dictionary) values.push_back(encode(entry.second));
    place(slot, {{key("NS.keys"), uidArray(keys)}, {key("NS.objects"), uidArray(values)}},
          classDescriptor("NSMutableDictionary",
                          {"NSMutableDictionary", "NSDictionary", "NSObject"}));
    return slot;
  }

  uint64_t encodeMutableString(const std::u16string& text) {
    const uint64_t slot = reserve();
    const bool hasNul = text.find(u'\0') != std::u16string::npos;
    place(
        slot,
        {{key("NS.string"), hasNul ? plist_.addString(withoutNul(text)) : plist_.addString(text)}},
        classDescriptor("NSMutableString", {"NSMutableString", "NSString", "NSObject"}));
    return slot;
  }

  // One font object for every use of the same font, as the platform caches its fonts.
  uint64_t encodeFont(const Font& font) {
    for (const auto& [known, slot] : fonts_) {
      if (known == font) return slot;
    }
    const uint64_t slot = reserve();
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
    for (const auto& [known, slot] : attributes_) {
      if (known == font) return slot;
    }
    const uint64_t slot = reserve();
    attributes_.emplace_back(font, slot);
    std::vector<uint64_t> keys, values;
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
    Entries entries{{key("NSString"), uid(encodeMutableString(styled.string()))}};
    const auto& runs = styled.runs();
    if (runs.size() <= 1) {
      const std::optional<Font> font = runs.empty() ? std::nullopt : runs.front().font;
      entries.emplace_back(key("NSAttributes"), uid(encodeAttributes(font)));
    } else {
      std::vector<const std::optional<Font>*> distinct;  // the runs' own, not copies
      PlistData info;
      for (const auto& run : runs) {
        size_t index = 0;
        while (index < distinct.size() && *distinct[index] != run.font) ++index;
        if (index == distinct.size()) distinct.push_back(&run.font);
        appendVarint(info, run.length);
        appendVarint(info, index);
      }
      const uint64_t arraySlot = reserve();
      std::vector<uint64_t> dictionaries;
      for (const auto* font : distinct) dictionaries.push_back(encodeAttributes(*font));
      place(arraySlot, {{key("NS.objects"), uidArray(dictionaries)}},
            classDescriptor("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
      entries.emplace_back(key("NSAttributes"), uid(arraySlot));

      const uint64_t dataSlot = reserve();
      place(dataSlot, {{key("NS.data"), plist_.addData(info.data(), info.size())}},
            classDescriptor("NSMutableData", {"NSMutableData", "NSData", "NSObject"}));
      entries.emplace_back(key("NSAttributeInfo"), uid(dataSlot));
    }
    place(slot, entries,
          classDescriptor("NSMutableAttributedString",
                          {"NSMutableAttributedString", "NSAttributedString", "NSObject"}));
    return slot;
  }

  BinaryPlistWriter plist_;
  // Scratch lists, reused from object to object: the plist writer copies what it is given.
  std::vector<Ref> refs_;
  Entries entries_;
  std::vector<Ref> objects_;  // "$objects", by UID
  std::vector<Ref> uids_;
  std::vector<std::pair<std::string_view, Ref>> keys_;  // all string literals, which outlive it
  std::unordered_map<std::string, uint64_t> strings_;
  std::vector<std::pair<std::string_view, uint64_t>> classes_;
  std::vector<std::pair<Font, uint64_t>> fonts_;
  std::vector<std::pair<std::optional<Font>, uint64_t>> attributes_;
};

}  // namespace

std::optional<PlistData> archivedData(const ObjectValue& root) {
  ArchiveWriter writer;
  const uint64_t rootUid = writer.encode(root);
  return writer.finish(rootUid);
}

std::optional<PlistData> archivedData(const ObjectArray& root) {
  ArchiveWriter writer;
  const uint64_t rootUid = writer.encode(root);
  return writer.finish(rootUid);
}

}  // namespace platform
