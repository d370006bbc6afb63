#include "platform/values/binary_plist.h"

#include <bit>
#include <cstring>

#include "platform/base/text.h"

namespace platform {
namespace {

constexpr uint8_t kUnsigned = 0x10, kReal = 0x20, kData = 0x40, kAscii = 0x50, kUtf16 = 0x60,
                  kUid = 0x80, kArray = 0xA0, kDictionary = 0xD0;

unsigned widthFor(uint64_t largest) {
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFFFFFF) return 4;
  return 8;
}

}  // namespace

BinaryPlistWriter::BinaryPlistWriter() {
  static constexpr char kMagic[] = "bplist00";
  out_.assign(kMagic, kMagic + 8);
}

BinaryPlistWriter::Ref BinaryPlistWriter::startObject() {
  offsets_.push_back(out_.size());
  return static_cast<Ref>(offsets_.size() - 1);
}

void BinaryPlistWriter::writeBigEndian(uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A marker with its count in the low nibble, or 0xF and the count as an integer after it.
void BinaryPlistWriter::writeMarker(uint8_t kind, uint64_t count) {
  if (count < 15) {
    out_.push_back(static_cast<uint8_t>(kind | count));
    return;
  }
  out_.push_back(static_cast<uint8_t>(kind | 0x0F));
  const unsigned width = widthFor(count);
  out_.push_back(static_cast<uint8_t>(kUnsigned | std::countr_zero(width)));
  writeBigEndian(count, width);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addString(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const Ref ref = startObject();
    writeMarker(kAscii, utf8.size());
    out_.insert(out_.end(), utf8.begin(), utf8.end());
    return ref;
  }
  if (auto units = decodeUtf8(utf8)) return addString(*units);
  const auto units = decodeUtf8(replacingInUtf8(utf8));
  return addString(units ? *units : std::u16string());
}

BinaryPlistWriter::Ref BinaryPlistWriter::addString(std::u16string_view units) {
  const Ref ref = startObject();
  // ASCII is written as ASCII, the empty text included, as readers expect.
  bool ascii = true;
  for (char16_t unit : units) ascii = ascii && unit < 0x80;
  if (ascii) {
    writeMarker(kAscii, units.size());
    out_.insert(out_.end(), units.begin(), units.end());  // each unit is one byte
    return ref;
  }
  writeMarker(kUtf16, units.size());
  for (char16_t unit : units) writeBigEndian(unit, 2);
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUnsigned(uint64_t value) {
  const Ref ref = startObject();
  // Eight-byte integers are read as signed; larger values would need sixteen bytes.
  const unsigned width = widthFor(value);
  out_.push_back(static_cast<uint8_t>(kUnsigned | std::countr_zero(width)));
  writeBigEndian(value, width);
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addReal(double value) {
  const Ref ref = startObject();
  out_.push_back(kReal | 3);
  writeBigEndian(std::bit_cast<uint64_t>(value), 8);
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addData(const uint8_t* bytes, size_t length) {
  const Ref ref = startObject();
  writeMarker(kData, length);
  out_.insert(out_.end(), bytes, bytes + length);
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addUid(uint64_t value) {
  const Ref ref = startObject();
  const unsigned width = widthFor(value);
  out_.push_back(static_cast<uint8_t>(kUid | (width - 1)));
  writeBigEndian(value, width);
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addArray(const std::vector<Ref>& items) {
  offsets_.push_back(0);  // placed by finish()
  const Ref ref = static_cast<Ref>(offsets_.size() - 1);
  containers_.push_back(Container{ref, static_cast<uint32_t>(refs_.size()),
                                  static_cast<uint32_t>(items.size()), false});
  refs_.insert(refs_.end(), items.begin(), items.end());
  return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::addDictionary(
    const std::vector<std::pair<Ref, Ref>>& entries) {
  offsets_.push_back(0);
  const Ref ref = static_cast<Ref>(offsets_.size() - 1);
  containers_.push_back(Container{ref, static_cast<uint32_t>(refs_.size()),
                                  static_cast<uint32_t>(entries.size()), true});
  for (const auto& entry : entries) refs_.push_back(entry.first);
  for (const auto& entry : entries) refs_.push_back(entry.second);
  return ref;
}

PlistData BinaryPlistWriter::finish(Ref top) {
  const unsigned refWidth = widthFor(offsets_.empty() ? 0 : offsets_.size() - 1);
  for (const Container& c : containers_) {
    offsets_[c.self] = out_.size();
    writeMarker(c.dictionary ? kDictionary : kArray, c.count);
    const uint32_t refs = c.dictionary ? 2 * c.count : c.count;
    for (uint32_t i = 0; i < refs; ++i) writeBigEndian(refs_[c.first + i], refWidth);
  }
  const uint64_t tableOffset = out_.size();
  const unsigned offsetWidth = widthFor(tableOffset);
  for (uint64_t offset : offsets_) writeBigEndian(offset, offsetWidth);
  // Trailer: six unused bytes, the two widths, then object count, top object, table offset.
  out_.insert(out_.end(), 6, 0);
  out_.push_back(static_cast<uint8_t>(offsetWidth));
  out_.push_back(static_cast<uint8_t>(refWidth));
  writeBigEndian(offsets_.size(), 8);
  writeBigEndian(top, 8);
  writeBigEndian(tableOffset, 8);
  PlistData done = std::move(out_);
  out_.clear();
  return done;
}

}  // namespace platform
