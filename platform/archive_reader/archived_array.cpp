#include "platform/archive_reader/archived_array.h"

#include <limits>

#include "platform/archive_reader/archive_objects.h"
#include "platform/archive_reader/binary_plist_reader.h"
#include "platform/base/text.h"

namespace platform {

using Node = BinaryPlistReader::Object;
using Kind = BinaryPlistReader::Kind;

std::optional<std::string> utf8Of(const ArchivedText& text) {
  if (!text.utf16) {
    if (!isValidUtf8(text.bytes)) return std::nullopt;
    return std::string(text.bytes);
  }
  std::u16string units(text.bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(text.bytes[2 * i]) << 8 |
                                     static_cast<uint8_t>(text.bytes[2 * i + 1]));
  }
  // Surrogates only in pairs, as the unarchiver reads strings.
  if (!surrogatesPaired(units)) return std::nullopt;
  return encodeUtf8(units);
}

// Lives where it was made, as the object reader holds references to the list and the reason.
struct ArchivedArray::State {
  std::optional<std::string> converted;  // an XML archive, made binary
  std::optional<BinaryPlistReader> plist;
  Node objects, items;
  std::string whyNot;
  std::optional<archive::ArchiveReader> reader;

  // The archive's object that the reference `uid` names, but "$null"; a reference is a UID or,
  // from XML, the dictionary {CF$UID: n}.
  std::optional<Node> target(const std::optional<Node>& uid) const {
    if (!uid) return std::nullopt;
    std::optional<uint64_t> index;
    if (uid->kind == Kind::Uid) {
      index = plist->uid(*uid);
    } else if (uid->kind == Kind::Dictionary && uid->count == 1) {
      const auto ref = plist->find(*uid, "CF$UID", knownUid);
      const auto number = ref ? plist->object(*ref) : std::nullopt;
      if (number) index = plist->integer(*number);
    }
    if (!index || *index == 0 || *index >= objects.count) return std::nullopt;
    return plist->object(plist->reference(objects, *index));
  }

  // The member `key` of a dictionary; `known` is the reference of the key found before, as
  // every item has the same keys.
  std::optional<Node> member(const Node& dictionary, std::string_view key,
                             BinaryPlistReader::Ref& known) const {
    const auto ref = plist->find(dictionary, key, known);
    return ref ? plist->object(*ref) : std::nullopt;
  }
  mutable BinaryPlistReader::Ref knownUid = 0, knownKeys = 0, knownObjects = 0, knownStyled = 0,
                                 knownString = 0;

  // A string, inline or by reference.
  std::optional<Node> stringAt(const std::optional<Node>& found) const {
    if (found && found->kind == Kind::String) return found;
    const auto referred = target(found);
    if (referred && referred->kind == Kind::String) return referred;
    return std::nullopt;
  }

  // The text of a string, styled text (whose NSString is a string or a string object) or a
  // string object.
  std::optional<Node> textOf(const Node& value) const {
    if (value.kind == Kind::String) return value;
    if (value.kind != Kind::Dictionary) return std::nullopt;
    const auto styled = member(value, "NSString", knownStyled);
    if (!styled) return stringAt(member(value, "NS.string", knownString));
    if (styled->kind == Kind::String) return styled;
    const auto object = target(styled);
    if (!object || object->kind != Kind::Dictionary) return stringAt(object);
    return stringAt(member(*object, "NS.string", knownString));
  }

  // Whether the key that `uid` names is `key`. Items share their keys: the last found is
  // known by its reference.
  bool isKey(const std::optional<Node>& uid, std::string_view key) const {
    const auto index = uid && uid->kind == Kind::Uid ? plist->uid(*uid) : std::nullopt;
    if (index && *index == knownKey && key == knownKeyText) return true;
    const auto name = stringAt(uid);
    if (!name || !plist->isString(*name, key)) return false;
    if (index) {
      knownKey = *index;
      knownKeyText = key;
    }
    return true;
  }
  mutable uint64_t knownKey = 0;  // "$null": no key
  mutable std::string knownKeyText;
};

std::unique_ptr<ArchivedArray> ArchivedArray::open(std::string_view bytes, std::string& whyNot) {
  whyNot.clear();
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    whyNot = "the archive is too large";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  if (bytes.substr(0, 6) != "bplist") {
    state->converted = archive::binaryOfXml(bytes);
    if (state->converted) bytes = *state->converted;
  }
  state->plist = BinaryPlistReader::open(bytes);
  if (!state->plist) {
    whyNot = "not a property list with a dictionary at its top";
    return nullptr;
  }
  const auto frame = archive::frameOf(*state->plist, whyNot);
  if (!frame) return nullptr;
  state->objects = frame->objects;
  state->reader.emplace(*state->plist, state->objects, state->whyNot);
  const auto items = state->reader->arrayItems(frame->root);
  if (!items) {
    whyNot = state->whyNot.empty() ? "the archive is malformed" : state->whyNot;
    return nullptr;
  }
  state->items = *items;
  return std::unique_ptr<ArchivedArray>(new ArchivedArray(std::move(state)));
}

ArchivedArray::ArchivedArray(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchivedArray::~ArchivedArray() = default;

uint64_t ArchivedArray::size() const {
  return state_->items.count;
}

std::optional<ObjectValue> ArchivedArray::item(uint64_t i, std::string& whyNot) {
  State& s = *state_;
  s.whyNot.clear();
  // Depth 1: the item lies in the root array, as when the whole graph is read.
  auto value = s.reader->object(s.reader->item(s.items, i), 1);
  if (!value) whyNot = s.whyNot.empty() ? "the archive is malformed" : s.whyNot;
  return value;
}

std::optional<ArchivedText> ArchivedArray::memberText(uint64_t i, std::string_view key) const {
  const State& s = *state_;
  if (i >= s.items.count) return std::nullopt;
  const auto dictionary = s.target(s.plist->object(s.plist->reference(s.items, i)));
  if (!dictionary || dictionary->kind != Kind::Dictionary) return std::nullopt;
  const auto keys = s.member(*dictionary, "NS.keys", s.knownKeys);
  const auto values = s.member(*dictionary, "NS.objects", s.knownObjects);
  if (!keys || !values || keys->kind != Kind::Array || values->kind != Kind::Array ||
      keys->count != values->count) {
    return std::nullopt;
  }
  for (uint64_t k = 0; k < keys->count; ++k) {
    if (!s.isKey(s.plist->object(s.plist->reference(*keys, k)), key)) continue;
    const auto value = s.target(s.plist->object(s.plist->reference(*values, k)));
    const auto text = value ? s.textOf(*value) : std::nullopt;
    const auto bytes = text ? s.plist->stringBytes(*text) : std::nullopt;
    if (!bytes) return std::nullopt;
    return ArchivedText{*bytes, (text->marker >> 4) == 0x6};
  }
  return std::nullopt;
}

}  // namespace platform
