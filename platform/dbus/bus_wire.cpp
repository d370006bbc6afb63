/*
 * Writes D-Bus method calls and reads messages of either byte order. A receiver first asks
 * messageLength, which needs only the 16 fixed bytes, and then gives parseMessage exactly that
 * many. Parsing moves one cursor through the header fields and the body, guided by the signatures
 * in the message itself. A failed read sets a flag that stays set, so several reads may be made
 * before checking it, but their results mean nothing until it has been checked.
 */
#include "platform/dbus/bus_wire.h"

#include <bit>
#include <cstring>

#include "platform/base/text.h"
#include "platform/dbus/bus_writer.h"
#include "platform/dbus/dbus_alignment.h"

namespace platform {
namespace {

// Header field codes.
constexpr uint8_t kFieldPath = 1, kFieldInterface = 2, kFieldMember = 3, kFieldErrorName = 4,
                  kFieldReplySerial = 5, kFieldDestination = 6, kFieldSender = 7,
                  kFieldSignature = 8, kFieldUnixFds = 9;

// The type each header field must have; 0 for a code D-Bus does not define (such a field is
// passed over, as D-Bus requires), and for code 0, which is invalid.
char fieldType(uint64_t code) {
  switch (code) {
    case kFieldPath:
      return 'o';
    case kFieldInterface:
    case kFieldMember:
    case kFieldErrorName:
    case kFieldDestination:
    case kFieldSender:
      return 's';
    case kFieldReplySerial:
    case kFieldUnixFds:
      return 'u';
    case kFieldSignature:
      return 'g';
    default:
      return 0;
  }
}
constexpr uint8_t kNoAutoStart = 0x2;
// Twelve bytes of fixed values and the four-byte length of the header field array.
constexpr size_t kFixedHeader = 16;
constexpr size_t kMaxMessage = size_t{1} << 27;
constexpr int kMaxDepth = 64;

// --- reading -------------------------------------------------------------------------------

class Reader {
 public:
  // Only a view is kept, so the message must outlive the reader and the texts it returns. The view
  // must begin where the message does, as alignment is counted from there.
  Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  // Unchecked: callers pass only offsets inside the fixed header, whose presence messageLength has
  // confirmed.
  void seek(size_t at) { at_ = at; }

  bool align(size_t alignment) {
    const size_t to = platform::dbusAligned(at_, alignment);
    // The cursor never passes the end, so the subtractions from the size elsewhere cannot wrap.
    if (to > bytes_.size()) return fail();
    at_ = to;
    return true;
  }

  uint64_t number(size_t size) {
    // Zero is also a valid number, so only ok() tells a failed read from a real 0.
    if (!align(size) || bytes_.size() - at_ < size) return fail(), 0;
    const char* p = bytes_.data() + at_;
    at_ += size;
    switch (size) {
      case 1:
        // Through uint8_t, so that 0xff reads as 255 and is not sign-extended.
        return static_cast<uint8_t>(*p);
      case 2:
        return ordered(load<uint16_t>(p));
      case 4:
        return ordered(load<uint32_t>(p));
      default:
        return ordered(load<uint64_t>(p));
    }
  }

  // A string, object path or signature, as it lies in the message.
  std::string_view text(size_t lengthSize) {
    const uint64_t length = number(lengthSize);
    // The length does not count the NUL, which must be there. The size is compared first, so the
    // byte looked at lies inside the message.
    if (!ok_ || bytes_.size() - at_ < length + 1 || bytes_[at_ + length] != '\0') {
      return fail(), std::string_view();
    }
    // A string holds no NUL, whatever the bus let through.
    if (std::memchr(bytes_.data() + at_, '\0', length)) return fail(), std::string_view();
    const std::string_view s = bytes_.substr(at_, length);
    at_ += length + 1;
    return s;
  }

  // The value of the complete type that starts at `signature[pos]`; `pos` moves past it.
  WireValue value(std::string_view signature, size_t& pos, int depth) {
    WireValue v;
    // On failure an incomplete value is returned; callers go by ok().
    if (depth > kMaxDepth || pos >= signature.size()) return fail(), v;
    const size_t start = pos;
    const char code = signature[pos++];
    switch (code) {
      case 'y':
        v.data = number(1);
        break;
      case 'b':
      case 'u':
      case 'h':
        // These three are stored alike, as unsigned numbers; the value's signature tells them
        // apart.
        v.data = number(4);
        break;
      case 'q':
        v.data = number(2);
        break;
      case 'n':
        // Narrowing first restores the sign: 0xfffe becomes -2, where widening directly would give
        // 65534.
        v.data = static_cast<int64_t>(static_cast<int16_t>(number(2)));
        break;
      case 'i':
        v.data = static_cast<int64_t>(static_cast<int32_t>(number(4)));
        break;
      case 'x':
        v.data = static_cast<int64_t>(number(8));
        break;
      case 't':
        v.data = number(8);
        break;
      case 'd': {
        const uint64_t bits = number(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v.data = d;
        break;
      }
      case 's':
      case 'o':
        v.data = std::string(text(4));
        break;
      case 'g':
        v.data = std::string(text(1));
        break;
      case 'v': {
        const std::string_view inner = text(1);
        size_t innerPos = 0;
        WireValue::List one;
        one.push_back(value(inner, innerPos, depth + 1));
        // A variant holds exactly one complete type: with "ii" the position stops at 1 of 2, and
        // the message is refused.
        if (innerPos != inner.size()) fail();
        v.data = std::move(one);
        break;
      }
      case 'a': {
        const uint64_t length = number(4);
        const size_t element = pos;
        // The padding before the first element is not part of the length, so it is skipped before
        // the length is compared with what is left. It is there for an empty array too.
        if (element >= signature.size() || !align(platform::dbusAlignment(signature[element])) ||
            bytes_.size() - at_ < length) {
          return fail(), v;
        }
        const size_t end = at_ + length;
        WireValue::List items;
        size_t elementEnd = element;
        // Found apart from the elements, since an empty array has none to move the position past
        // its type.
        skipType(signature, elementEnd);
        while (ok_ && at_ < end) {
          // Each element reads the same stretch of the signature again.
          size_t p = element;
          const size_t before = at_;
          items.push_back(value(signature, p, depth + 1));
          if (at_ == before) fail();  // an element that takes no bytes would never end
        }
        // The last element must end exactly there: a length of 6 over 32-bit numbers reads two,
        // ends at 8 and fails.
        if (at_ != end) fail();
        pos = elementEnd;
        v.data = std::move(items);
        break;
      }
      case '(':
      case '{': {
        const char close = code == '(' ? ')' : '}';
        // Structs and dictionary entries start at a multiple of 8 whatever they hold.
        align(8);
        WireValue::List members;
        while (ok_ && pos < signature.size() && signature[pos] != close) {
          members.push_back(value(signature, pos, depth + 1));
        }
        // The signature ended before the closing bracket.
        if (pos >= signature.size()) return fail(), v;
        // D-Bus has no empty struct; only the body of a message without one is read as such.
        if (members.empty() && depth > 0) return fail(), v;
        ++pos;  // the closing bracket
        v.data = std::move(members);
        break;
      }
      default:
        return fail(), v;
    }
    // The complete type, brackets included, which later type checks compare against.
    v.signature = signature.substr(start, pos - start);
    return v;
  }

  // Moves `pos` past the complete type that starts there.
  void skipType(std::string_view signature, size_t& pos) {
    int open = 0;
    do {
      if (pos >= signature.size()) return (void)fail();
      const char c = signature[pos++];
      if (c == '(' || c == '{') ++open;
      if (c == ')' || c == '}') --open;
      if (c == 'a') continue;  // its element follows
      if (open == 0) return;
    } while (true);
  }

 private:
  bool fail() {
    // Nothing sets the flag back to true, so an early failure cannot be hidden by a later read.
    ok_ = false;
    return false;
  }

  template <typename T>
  static T load(const char* p) {
    T v;
    // Copied because the message may start at any address in the receive buffer, where a direct
    // load could be misaligned.
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // A number as it lies in the message, in this machine's order.
  template <typename T>
  T ordered(T v) const {
    const bool swap = big_ != (std::endian::native == std::endian::big);
    if constexpr (sizeof(T) == 2) return swap ? __builtin_bswap16(v) : v;
    if constexpr (sizeof(T) == 4) return swap ? __builtin_bswap32(v) : v;
    if constexpr (sizeof(T) == 8) return swap ? __builtin_bswap64(v) : v;
  }

  std::string_view bytes_;
  bool big_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<uint64_t> WireValue::unsignedNumber() const {
  // Signed types are stored as int64_t and give nothing here, even when the number is positive.
  if (const auto* u = std::get_if<uint64_t>(&data)) return *u;
  return std::nullopt;
}

// Unwraps two levels, the body with its one value and the variant with its own, and compares the
// type. It matches only types of a single character; the result points into `body` and lives no
// longer than it.
const WireValue* propertyValue(const WireValue* body, char type) {
  if (!body || !body->list() || body->list()->size() != 1) return nullptr;
  const WireValue& variant = body->list()->front();
  if (!variant.list() || variant.list()->size() != 1) return nullptr;
  const WireValue& value = variant.list()->front();
  return value.signature.size() == 1 && value.signature[0] == type ? &value : nullptr;
}

std::string marshalCall(const MethodCall& call, uint32_t serial) {
  std::string out;
  appendCall(out, call, serial);
  return out;
}

void appendCall(std::string& out, const MethodCall& call, uint32_t serial) {
  // Room for the whole message at once: each header field or string takes at most its text,
  // a length, a NUL and its padding.
  size_t most = kFixedHeader + 8 + 16 * (5 + call.arguments.size());
  for (const auto& text : {call.path, call.interface, call.member, call.destination}) {
    most += text.size();
  }
  // The extra byte is the argument's "s" in the signature. With the arguments "ab" and "c" the
  // fixed part is 16 + 8 + 16 * 7 = 136, and this loop adds 5.
  for (const auto& argument : call.arguments) most += 1 + argument.size();
  BusWriter writer(out, most);
  const auto fields =
      writer.beginMessage(static_cast<uint8_t>(Message::Type::Call), kNoAutoStart, serial);
  writer.field(kFieldPath, 'o', call.path);
  writer.field(kFieldInterface, 's', call.interface);
  writer.field(kFieldMember, 's', call.member);
  writer.field(kFieldDestination, 's', call.destination);
  // An empty body goes without a signature field. Arguments are strings only, so three of them
  // give "sss".
  if (!call.arguments.empty()) {
    writer.field(kFieldSignature, 'g', std::string(call.arguments.size(), 's'));
  }
  const size_t body = writer.beginBody(fields);
  for (const auto& argument : call.arguments) writer.string(argument);
  writer.endBody(body);
}

std::optional<size_t> messageLength(std::string_view bytes) {
  // Too few bytes and a wrong first byte look the same to the caller, who tells them apart by the
  // size it passed in.
  if (bytes.size() < kFixedHeader || (bytes[0] != 'l' && bytes[0] != 'B')) return std::nullopt;
  Reader reader(bytes.substr(0, kFixedHeader), bytes[0] == 'B');
  // The body length lies at 4 and the length of the field array at 12.
  reader.seek(4);
  const uint64_t body = reader.number(4);
  reader.seek(12);
  const uint64_t fields = reader.number(4);
  // The header is padded to a multiple of 8, which the field length leaves out: 110 bytes of
  // fields make 126, rounded up to 128.
  const size_t header = (kFixedHeader + fields + 7) / 8 * 8;
  // Refusing here keeps a receiver from waiting for a message larger than the protocol allows.
  if (!reader.ok() || header + body > kMaxMessage) return std::nullopt;
  return header + body;
}

std::optional<Message> parseMessage(std::string_view bytes) {
  const auto length = messageLength(bytes);
  if (!length || *length != bytes.size()) return std::nullopt;
  const auto type = static_cast<uint8_t>(bytes[1]);
  if (type < 1 || type > 4 || bytes[3] != 1) return std::nullopt;  // the four types, version 1
  Reader reader(bytes, bytes[0] == 'B');
  reader.seek(8);
  if (reader.number(4) == 0) return std::nullopt;  // a serial is never 0
  Message message;
  message.type = static_cast<Message::Type>(type);
  // The header fields, a(yv), read as they stand: a known code must carry its own type.
  const uint64_t fieldBytes = reader.number(4);
  if (!reader.ok() || !reader.align(8) || bytes.size() - reader.at() < fieldBytes) {
    return std::nullopt;
  }
  const size_t fieldsEnd = reader.at() + fieldBytes;
  uint32_t seen = 0;  // a bit for each field code met
  while (reader.ok() && reader.at() < fieldsEnd) {
    // Fields are structs, each starting at a multiple of 8. Padding after the last one lies beyond
    // fieldsEnd.
    if (!reader.align(8)) return std::nullopt;
    const uint64_t code = reader.number(1);
    // The value of a field is a variant, so its signature comes before it.
    const std::string_view signature = reader.text(1);
    if (!reader.ok() || code == 0) return std::nullopt;
    const char wanted = fieldType(code);
    if (!wanted) {
      // A field D-Bus does not define is passed over, whatever its (single complete) type.
      size_t pos = 0;
      reader.value(signature, pos, 1);
      // The value itself is dropped; reading it only moves the cursor to the next field.
      if (pos != signature.size()) return std::nullopt;
      continue;
    }
    // Only codes 1 to 9 have a wanted type, so the shift stays within 32 bits. A field given twice
    // is refused.
    if (signature.size() != 1 || signature[0] != wanted || (seen & (1u << code)))
      return std::nullopt;
    seen |= 1u << code;
    if (wanted == 'u') {
      const auto number = static_cast<uint32_t>(reader.number(4));
      if (code == kFieldReplySerial) {
        // Serials are never 0, so a reply to 0 answers no call.
        if (number == 0) return std::nullopt;
        message.replySerial = number;
      }
    } else {
      // Path, interface, member and destination are checked but not kept.
      const std::string_view text = reader.text(wanted == 'g' ? 1 : 4);
      if (code == kFieldSignature) message.signature = text;
      if (code == kFieldErrorName) message.errorName = text;
      if (code == kFieldSender) message.sender = text;
    }
  }
  // Catches a failed read in the loop as well as a last field that runs past the stated length.
  if (!reader.ok() || reader.at() != fieldsEnd) return std::nullopt;
  // The fields each type must have.
  const auto has = [seen](uint8_t code) { return (seen & (1u << code)) != 0; };
  switch (message.type) {
    case Message::Type::Call:
      if (!has(kFieldPath) || !has(kFieldMember)) return std::nullopt;
      break;
    case Message::Type::Return:
      if (!has(kFieldReplySerial)) return std::nullopt;
      break;
    case Message::Type::Error:
      if (!has(kFieldReplySerial) || !has(kFieldErrorName)) return std::nullopt;
      break;
    case Message::Type::Signal:
      if (!has(kFieldPath) || !has(kFieldInterface) || !has(kFieldMember)) return std::nullopt;
      break;
  }
  if (!reader.align(8)) return std::nullopt;
  // Wrapping the signature lets the body be read as one struct: "su" becomes "(su)". A message
  // without a body gives "()", which is accepted only at depth 0.
  const std::string bodyType = "(" + message.signature + ")";
  size_t pos = 0;
  message.body = reader.value(bodyType, pos, 0);
  // The whole signature and every byte must be used up. A signature "s)(u" would become "(s)(u)",
  // whose reading stops at 3 of 6.
  if (!reader.ok() || pos != bodyType.size() || reader.at() != bytes.size()) return std::nullopt;
  return message;
}

std::string busSafeString(std::string_view text) {
  // dbus-daemon takes noncharacters, but sd-bus rejects a whole message that holds one.
  return replacingInUtf8(text, [](char32_t c) { return c == 0 || isNoncharacter(c); });
}

}  // namespace platform
