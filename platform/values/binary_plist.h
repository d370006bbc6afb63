// A writer of binary property lists ("bplist00") in time linear in the objects.
//
// Scalars are written as they are added; arrays and dictionaries hold references and are
// written by finish(), when the width of a reference is known. Objects may be added in any
// order; each add gives the reference by which containers name the object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/plist_value.h"

namespace platform {

class BinaryPlistWriter {
 public:
  using Ref = uint32_t;

  BinaryPlistWriter();

  // Text in ASCII when it is, else in UTF-16. Invalid UTF-8 is written with U+FFFD in place of
  // each bad sequence.
  Ref addString(std::string_view utf8);
  Ref addString(std::u16string_view units);
  Ref addUnsigned(uint64_t value);
  Ref addReal(double value);
  Ref addData(const uint8_t* bytes, size_t length);
  Ref addUid(uint64_t value);
  Ref addArray(const std::vector<Ref>& items);
  Ref addDictionary(const std::vector<std::pair<Ref, Ref>>& entries);

  // The whole property list with `top` as its root object.
  PlistData finish(Ref top);

 private:
  struct Container {
    Ref self;
    uint32_t first;  // into refs_
    uint32_t count;  // items, or entries of a dictionary (twice as many refs)
    bool dictionary;
  };

  Ref startObject();
  void writeMarker(uint8_t kind, uint64_t count);
  void writeBigEndian(uint64_t value, unsigned width);

  PlistData out_;
  std::vector<uint64_t> offsets_;  // by reference
  std::vector<Container> containers_;
  std::vector<Ref> refs_;
};

}  // namespace platform
