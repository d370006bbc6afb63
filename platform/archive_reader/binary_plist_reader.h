// A reader of binary property lists ("bplist00") that reads each object where it lies, when it
// is asked for, instead of building a tree of the whole list first. A keyed archive of a few
// thousand rows holds tens of thousands of objects, and a host reads each of them once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether every surrogate in `units` is half of a pair, as in every string that decodes.
bool surrogatesPaired(std::u16string_view units);

class BinaryPlistReader {
 public:
  using Ref = uint64_t;  // an object's number in the offset table

  enum class Kind {
    Null,
    Boolean,
    Integer,
    Real,
    Date,
    Data,
    String,  // ASCII or UTF-16
    Uid,
    Array,
    Set,
    Dictionary,
    Other,
  };

  // One object's marker, read: its kind, its count (of bytes, units, items or entries) and
  // where its contents begin. The contents are known to lie within the list.
  struct Object {
    Kind kind = Kind::Other;
    uint8_t marker = 0;
    uint64_t count = 0;
    uint64_t at = 0;
  };

  // The reader of `bytes`, which must outlive it; nothing when they are no binary property
  // list whose trailer and offset table hold together.
  static std::optional<BinaryPlistReader> open(std::string_view bytes);

  Ref top() const { return top_; }
  uint64_t objectCount() const { return objects_; }

  // The object `ref` names; nothing when the reference, its offset or its contents fall
  // outside the list.
  std::optional<Object> object(Ref ref) const;

  // The i-th reference of an array or set, or the i-th key (values follow the keys: use
  // `count + i`) of a dictionary. `i` must be below the count (twice it for a dictionary).
  Ref reference(const Object& container, uint64_t i) const;
  // The value under an ASCII `key` in `dictionary`, whose keys are strings.
  std::optional<Ref> find(const Object& dictionary, std::string_view key) const;
  // The same, for many dictionaries of one list, which share their keys: `known` is the
  // reference of the key found before (0 for none yet), compared first, and is set to the key's
  // reference when it is found.
  std::optional<Ref> find(const Object& dictionary, std::string_view key, Ref& known) const;

  // Scalars; nothing when the object is of another kind or too wide to read.
  std::optional<uint64_t> integer(const Object& object) const;  // unsigned, 1 to 8 bytes
  std::optional<double> real(const Object& object) const;
  std::optional<uint64_t> uid(const Object& object) const;
  std::optional<std::string_view> data(const Object& object) const;
  // The bytes of a string as they lie: ASCII (or UTF-8) bytes, or big-endian UTF-16 units.
  std::optional<std::string_view> stringBytes(const Object& object) const;
  // A string as UTF-8. ASCII strings are their bytes as they stand; UTF-16 with a lone
  // surrogate gives nothing.
  std::optional<std::string> string(const Object& object) const;
  // The same as UTF-16 units; an ASCII string that is not ASCII is read as UTF-8.
  std::optional<std::u16string> units(const Object& object) const;
  // True when `object` is the ASCII string `text`.
  bool isString(const Object& object, std::string_view text) const;

 private:
  BinaryPlistReader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t number(uint64_t at, unsigned width) const;

  std::string_view bytes_;
  unsigned offsetWidth_ = 0, refWidth_ = 0;
  uint64_t objects_ = 0, top_ = 0, tableAt_ = 0;
};

}  // namespace platform
