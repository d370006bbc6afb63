// Writes one D-Bus message in little-endian byte order, appended to a buffer that may hold
// other messages before it (what a connection has yet to send): alignment counts from the
// message's own start. Offsets given and taken are the message's own. The buffer is grown ahead
// and written in place, then cut to the message when the writer finishes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dbus/dbus_alignment.h"

namespace platform {

class BusWriter {
 public:
  // `expected`: the message's size if known, room made for it at once.
  explicit BusWriter(std::string& out, size_t expected = 256)
      : out_(out), start_(out.size()), at_(out.size()) {
    out_.resize(start_ + expected);
  }
  ~BusWriter() { finish(); }
  BusWriter(const BusWriter&) = delete;
  BusWriter& operator=(const BusWriter&) = delete;

  // Ends the message where it ends: `out` holds it whole from here on.
  void finish() { out_.resize(at_); }

  // The message's bytes so far.
  size_t size() const { return at_ - start_; }

  // What lies past the message is zero (made so by resizing, never written), so padding is
  // only passed over.
  void pad(size_t alignment) {
    const size_t to = start_ + dbusAligned(size(), alignment);
    room(to - at_);
    at_ = to;
  }
  void byte(uint8_t value) {
    room(1);
    out_[at_++] = static_cast<char>(value);
  }
  // A number (or a double) of its own alignment.
  template <typename T>
  void fixed(T value) {
    pad(sizeof(T));
    room(sizeof(T));
    littleEndian(value, &out_[at_]);
    at_ += sizeof(T);
  }
  // Sets the 32-bit number at `at`, written before (a length known only later).
  void set32(size_t at, uint32_t value) { littleEndian(value, &out_[start_ + at]); }
  void string(std::string_view text) {
    fixed(static_cast<uint32_t>(text.size()));
    bytes(text.data(), text.size());
    byte(0);
  }
  void signature(std::string_view text) {
    byte(static_cast<uint8_t>(text.size()));
    bytes(text.data(), text.size());
    byte(0);
  }
  // A header field (y code, v value) whose value is a string, object path or signature.
  void field(uint8_t code, char type, std::string_view value) {
    pad(8);
    const char head[] = {static_cast<char>(code), 1, type, '\0'};  // the code, then "g" of type
    bytes(head, sizeof head);
    if (type == 'g') {
      signature(value);
    } else {
      string(value);
    }
  }
  void bytes(const void* data, size_t size) {
    room(size);
    if (size) std::memcpy(&out_[at_], data, size);
    at_ += size;
  }
  // An array's length goes before its padding and elements: `beginArray` writes a length to be
  // set and marks where the elements start, and `endArray` sets it.
  struct ArrayMark {
    size_t lengthAt;
    size_t elementsStart;
  };
  ArrayMark beginArray(size_t elementAlignment) {
    fixed(uint32_t{0});
    const size_t lengthAt = size() - 4;
    pad(elementAlignment);
    return {lengthAt, size()};
  }
  void endArray(const ArrayMark& array) {
    set32(array.lengthAt, static_cast<uint32_t>(size() - array.elementsStart));
  }

  // A message: its fixed header (protocol version 1), then its header fields (`field`), then
  // `beginBody`, the body's values, and `endBody`.
  ArrayMark beginMessage(uint8_t type, uint8_t flags, uint32_t serial) {
    byte('l');
    byte(type);
    byte(flags);
    byte(1);
    fixed(uint32_t{0});  // the body's length, set by endBody
    fixed(serial);
    return beginArray(8);
  }
  // Where the body starts: its alignment counts from the message's start, and the header
  // fields end padded to 8.
  size_t beginBody(const ArrayMark& fields) {
    endArray(fields);
    pad(8);
    return size();
  }
  void endBody(size_t bodyStart) { set32(4, static_cast<uint32_t>(size() - bodyStart)); }

 private:
  void room(size_t more) {
    if (at_ + more <= out_.size()) return;
    out_.resize(std::max(2 * out_.size(), at_ + more));
  }
  template <typename T>
  static void littleEndian(T value, char* to) {
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t,
                                    std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
    const auto bits = std::bit_cast<Bits>(value);
    for (size_t i = 0; i < sizeof(T); ++i) to[i] = static_cast<char>(bits >> (8 * i));
  }

  std::string& out_;
  size_t start_;
  size_t at_;  // where the message ends so far, in `out`
};

}  // namespace platform
