/*
 * Reads a binary property list in place: open() checks the trailer, and object() then turns a
 * reference into a byte position through the offset table and decodes the marker found there. An
 * Object carries only kind, count and position, and the scalar, string and find methods use these
 * to read the bytes afterwards. They repeat no bounds checks of their own on its contents, so an
 * Object must come from object() of the same reader. The views handed out point into the caller's
 * bytes.
 */
#include "platform/archive_reader/binary_plist_reader.h"

#include <bit>
#include <cstring>

#include "platform/base/text.h"

namespace platform {

// Walks the units and steps over each valid pair. D83D DE00 passes as one pair, while DE00 alone,
// or D83D as the last unit, fails.
bool surrogatesPaired(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] < 0xD800 || units[i] > 0xDFFF) continue;
    // The end is tested before the next unit is read, so a high surrogate in last place never
    // causes a read past the view.
    if (units[i] >= 0xDC00 || i + 1 == units.size() || units[i + 1] < 0xDC00 ||
        units[i + 1] > 0xDFFF) {
      return false;
    }
    // Skips the low half just matched, which the next turn would otherwise take for a lone
    // surrogate.
    ++i;
  }
  return true;
}
namespace {

constexpr size_t kHeaderSize = 8, kTrailerSize = 32;

}  // namespace

std::optional<BinaryPlistReader> BinaryPlistReader::open(std::string_view bytes) {
  // The minimum of 41 bytes comes first because the subtraction below would wrap on a shorter
  // input.
  if (bytes.size() < kHeaderSize + 1 + kTrailerSize || bytes.substr(0, 8) != "bplist00") {
    return std::nullopt;
  }
  BinaryPlistReader reader(bytes);
  const uint64_t trailer = bytes.size() - kTrailerSize;
  reader.offsetWidth_ = static_cast<uint8_t>(bytes[trailer + 6]);
  reader.refWidth_ = static_cast<uint8_t>(bytes[trailer + 7]);
  if (reader.offsetWidth_ < 1 || reader.offsetWidth_ > 8 || reader.refWidth_ < 1 ||
      reader.refWidth_ > 8) {
    return std::nullopt;
  }
  // Three 8-byte big-endian fields follow the two widths: the object count, the root's reference
  // and the offset table's position.
  reader.objects_ = reader.number(trailer + 8, 8);
  reader.top_ = reader.number(trailer + 16, 8);
  reader.tableAt_ = reader.number(trailer + 24, 8);
  // The offset table lies between the objects and the trailer.
  if (reader.objects_ == 0 || reader.top_ >= reader.objects_ || reader.tableAt_ < kHeaderSize ||
      reader.tableAt_ > trailer ||
      reader.objects_ > (trailer - reader.tableAt_) / reader.offsetWidth_) {
    return std::nullopt;
  }
  return reader;
}

// Assembles a big-endian unsigned number, so bytes 01 02 give 258 whatever the host's byte order.
// It checks no bounds: callers must know that `width` bytes lie at `at`, and a width above 8 would
// lose the high bytes.
uint64_t BinaryPlistReader::number(uint64_t at, unsigned width) const {
  // References and offsets are read for every object: the common widths are read at once.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at);
  switch (width) {
    case 1:
      return p[0];
    case 2:
      return uint64_t{p[0]} << 8 | p[1];
    case 3:
      return uint64_t{p[0]} << 16 | uint64_t{p[1]} << 8 | p[2];
    case 4:
      return uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
    default:
      break;
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

std::optional<BinaryPlistReader::Object> BinaryPlistReader::object(Ref ref) const {
  if (ref >= objects_) return std::nullopt;
  // The product stays within the table, because open() checked that all `objects_` entries fit
  // before the trailer.
  const uint64_t start = number(tableAt_ + ref * offsetWidth_, offsetWidth_);
  // A start below the table means the marker byte exists and `object.at` is at most `tableAt_`, so
  // the subtractions further down cannot wrap.
  if (start < kHeaderSize || start >= tableAt_) return std::nullopt;
  Object object;
  object.marker = static_cast<uint8_t>(bytes_[start]);
  const uint8_t low = object.marker & 0x0F;
  object.at = start + 1;
  // How many bytes each counted thing takes; 0 for an object of fixed size.
  uint64_t unit = 0, fixed = 0;
  switch (object.marker >> 4) {
    case 0x0:
      object.kind = object.marker == 0x08 || object.marker == 0x09 ? Kind::Boolean
                    : object.marker == 0x00                        ? Kind::Null
                                                                   : Kind::Other;
      break;
    case 0x1:
      object.kind = Kind::Integer;
      // The low nibble is a power of two: 0x13 means 8 bytes. Wider numbers may pass here, but
      // integer() and real() refuse them.
      fixed = uint64_t{1} << std::min<unsigned>(low, 5);
      break;
    case 0x2:
      object.kind = Kind::Real;
      fixed = uint64_t{1} << std::min<unsigned>(low, 5);
      break;
    case 0x3:
      object.kind = object.marker == 0x33 ? Kind::Date : Kind::Other;
      fixed = object.marker == 0x33 ? 8 : 0;
      break;
    case 0x4:
      object.kind = Kind::Data;
      unit = 1;
      break;
    case 0x5:
      object.kind = Kind::String;
      unit = 1;
      break;
    case 0x6:
      object.kind = Kind::String;
      unit = 2;
      break;
    case 0x8:
      object.kind = Kind::Uid;
      // The nibble holds the width less one, so 0x80 is followed by one byte and 0x81 by two.
      fixed = low + 1u;
      break;
    case 0xA:
      object.kind = Kind::Array;
      unit = refWidth_;
      break;
    case 0xC:
      object.kind = Kind::Set;
      unit = refWidth_;
      break;
    case 0xD:
      object.kind = Kind::Dictionary;
      // An entry is a key reference and a value reference, so with 2-byte references each entry
      // takes 4 bytes.
      unit = 2u * refWidth_;
      break;
    default:
      object.kind = Kind::Other;
      break;
  }
  if (unit != 0) {
    object.count = low;
    // Bytes 5F 11 01 00 show the long form: 0x11 announces a 2-byte count, which is 256, and `at`
    // moves on 3 bytes to the contents.
    if (low == 0x0F) {
      // The count follows as an integer object of 1, 2, 4 or 8 bytes.
      if (object.at >= tableAt_) return std::nullopt;
      const auto marker = static_cast<uint8_t>(bytes_[object.at]);
      if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return std::nullopt;
      const unsigned width = 1u << (marker & 0x0F);
      if (width > tableAt_ - object.at - 1) return std::nullopt;
      object.count = number(object.at + 1, width);
      object.at += 1 + width;
    }
    // Dividing the room left, rather than multiplying the count, keeps a huge 64-bit count from
    // overflowing and slipping through.
    if (object.count > (tableAt_ - object.at) / unit) return std::nullopt;
  } else if (fixed > tableAt_ - object.at) {
    return std::nullopt;
  }
  return object;
}

// For a dictionary of 3 entries with 2-byte references, key 1 lies at `at + 2` and its value,
// number 4, at `at + 8`.
BinaryPlistReader::Ref BinaryPlistReader::reference(const Object& container, uint64_t i) const {
  return number(container.at + i * refWidth_, refWidth_);
}

std::optional<BinaryPlistReader::Ref> BinaryPlistReader::find(const Object& dictionary,
                                                              std::string_view key,
                                                              Ref& known) const {
  if (dictionary.kind != Kind::Dictionary) return std::nullopt;
  if (known != 0) {
    // This pass compares reference numbers alone and reads no key string. A dictionary that names
    // the same key through another object falls to the second pass, which then updates `known`.
    for (uint64_t i = 0; i < dictionary.count; ++i) {
      if (reference(dictionary, i) == known) return reference(dictionary, dictionary.count + i);
    }
  }
  for (uint64_t i = 0; i < dictionary.count; ++i) {
    const Ref ref = reference(dictionary, i);
    const auto name = ref != known ? object(ref) : std::nullopt;
    if (name && isString(*name, key)) {
      known = ref;
      return reference(dictionary, dictionary.count + i);
    }
  }
  return std::nullopt;
}

std::optional<BinaryPlistReader::Ref> BinaryPlistReader::find(const Object& dictionary,
                                                              std::string_view key) const {
  if (dictionary.kind != Kind::Dictionary) return std::nullopt;
  for (uint64_t i = 0; i < dictionary.count; ++i) {
    const Ref ref = reference(dictionary, i);
    // Below 15 the length fits in the marker itself, so the key "name" must start with 0x54. A
    // nibble of 15 means a separate count, so longer keys go through object().
    if (key.size() < 15 && ref < objects_) {
      // Most keys are short ASCII: their marker and bytes are compared where they lie.
      const uint64_t start = number(tableAt_ + ref * offsetWidth_, offsetWidth_);
      // The marker and the key must both end before the table: a 4-byte key needs 5 bytes from
      // `start`, otherwise memcmp could run past the objects.
      if (start < kHeaderSize || start >= tableAt_ || key.size() >= tableAt_ - start) continue;
      if (static_cast<uint8_t>(bytes_[start]) == (0x50 | key.size()) &&
          std::memcmp(bytes_.data() + start + 1, key.data(), key.size()) == 0) {
        return reference(dictionary, dictionary.count + i);
      }
      continue;
    }
    const auto name = object(ref);
    if (name && isString(*name, key)) return reference(dictionary, dictionary.count + i);
  }
  return std::nullopt;
}

std::optional<uint64_t> BinaryPlistReader::integer(const Object& object) const {
  if (object.kind != Kind::Integer || (object.marker & 0x0F) > 3) return std::nullopt;
  // The nibble was limited to 3, so the width is 1, 2, 4 or 8 and fits number().
  return number(object.at, 1u << (object.marker & 0x0F));
}

std::optional<double> BinaryPlistReader::real(const Object& object) const {
  const unsigned low = object.marker & 0x0F;
  if (object.kind != Kind::Real || (low != 2 && low != 3)) return std::nullopt;
  // number() has already put the bytes in host order, so the bit pattern can be taken as a float,
  // which widens to double without loss.
  if (low == 2) return std::bit_cast<float>(static_cast<uint32_t>(number(object.at, 4)));
  return std::bit_cast<double>(number(object.at, 8));
}

std::optional<uint64_t> BinaryPlistReader::uid(const Object& object) const {
  const unsigned width = (object.marker & 0x0F) + 1u;
  if (object.kind != Kind::Uid || width > 8) return std::nullopt;
  return number(object.at, width);
}

std::optional<std::string_view> BinaryPlistReader::data(const Object& object) const {
  if (object.kind != Kind::Data) return std::nullopt;
  // The view shares the caller's bytes and copies nothing, so it lives only as long as they do.
  return bytes_.substr(object.at, object.count);
}

std::optional<std::string_view> BinaryPlistReader::stringBytes(const Object& object) const {
  if (object.kind != Kind::String) return std::nullopt;
  // The count of a UTF-16 string is in units: 5 units take 10 bytes.
  return bytes_.substr(object.at, (object.marker >> 4) == 0x6 ? 2 * object.count : object.count);
}

std::optional<std::string> BinaryPlistReader::string(const Object& object) const {
  if (object.kind != Kind::String) return std::nullopt;
  if ((object.marker >> 4) == 0x5) return std::string(bytes_.substr(object.at, object.count));
  // UTF-16 whose surrogates come in pairs, as units() reads it.
  const auto text = units(object);
  if (!text) return std::nullopt;
  return encodeUtf8(*text);
}

std::optional<std::u16string> BinaryPlistReader::units(const Object& object) const {
  if (object.kind != Kind::String) return std::nullopt;
  if ((object.marker >> 4) == 0x5) {
    const std::string_view bytes = bytes_.substr(object.at, object.count);
    bool ascii = true;
    // Only bytes below 0x80 may be widened one by one, since a signed char above that would become
    // a unit such as 0xFFC3.
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return decodeUtf8(bytes);
    return std::u16string(bytes.begin(), bytes.end());
  }
  std::u16string units(object.count, u'\0');
  for (uint64_t i = 0; i < object.count; ++i) {
    units[i] = static_cast<char16_t>(number(object.at + 2 * i, 2));
  }
  if (!surrogatesPaired(units)) return std::nullopt;
  return units;
}

bool BinaryPlistReader::isString(const Object& object, std::string_view text) const {
  // Only the one-byte form can match; the same text stored as UTF-16 does not. Equal lengths are
  // required first, which keeps memcmp inside the object.
  return object.kind == Kind::String && (object.marker >> 4) == 0x5 &&
         object.count == text.size() &&
         std::memcmp(bytes_.data() + object.at, text.data(), text.size()) == 0;
}

}  // namespace platform
