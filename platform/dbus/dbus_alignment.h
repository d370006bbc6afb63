// Where values lie in a D-Bus message: each type starts at a multiple of its alignment, counted
// from the message's start. The C library alone: the collector, which speaks the wire format
// itself, and the bus layer, which measures what GDBus will send, both read it here.
#pragma once

#include <cstddef>

namespace platform {

// The alignment of a type on the wire, from the first character of its signature: 1 for a
// byte, a signature and a variant; 2 for 16-bit numbers; 8 for 64-bit numbers, doubles,
// structs and dict entries; 4 for the rest (boolean, 32-bit numbers, handles, strings, object
// paths, arrays).
constexpr size_t dbusAlignment(char typeCode) {
  switch (typeCode) {
    case 'y':
    case 'g':
    case 'v':
      return 1;
    case 'n':
    case 'q':
      return 2;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:
      return 4;
  }
}

// `offset` moved up to the next multiple of `alignment`.
constexpr size_t dbusAligned(size_t offset, size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace platform
