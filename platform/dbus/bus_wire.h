// The D-Bus wire format, as far as our own bus client speaks it: method calls out (with string
// arguments), replies and errors in, their bodies read into plain values of any type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// The string as D-Bus can carry it: UTF-8 without NUL. Readers built on sd-bus refuse
// noncharacters, so a NUL byte, each byte of an invalid sequence and each noncharacter is
// U+FFFD, and the string still goes out whole.
std::string busSafeString(std::string_view text);

// A value read off the wire: numbers (booleans and bytes too), strings (object paths and
// signatures too), and containers (arrays, structs, dict entries and variants) as lists.
struct WireValue {
  using List = std::vector<WireValue>;
  std::string signature;  // of this value: "u", "s", "a(ss)", "v", ...
  std::variant<uint64_t, int64_t, double, std::string, List> data;

  const std::string* text() const { return std::get_if<std::string>(&data); }
  const List* list() const { return std::get_if<List>(&data); }
  std::optional<uint64_t> unsignedNumber() const;
};

// The value in the variant of a property's answer (the body of Properties.Get, "(v)") when it is
// of the one-letter `type`; nothing otherwise.
const WireValue* propertyValue(const WireValue* body, char type);

// Views of the caller's texts, which need to last only until the call is written.
struct MethodCall {
  std::string_view destination, path, interface, member;
  std::vector<std::string_view> arguments;  // all strings: the body is "s", "ss", ...
};

// A method call with the no-auto-start flag, in little-endian byte order.
std::string marshalCall(const MethodCall& call, uint32_t serial);
// The same, appended to `out` (the messages a connection has yet to send).
void appendCall(std::string& out, const MethodCall& call, uint32_t serial);

struct Message {
  enum class Type { Call = 1, Return = 2, Error = 3, Signal = 4 };
  Type type = Type::Signal;
  uint32_t replySerial = 0;  // 0: answers nothing
  std::string errorName;     // of an error reply
  std::string sender;        // the unique name of the connection that sent it, where given
  std::string signature;
  WireValue body;  // a struct of the body's values (empty for no body)
};

// How many bytes the message at the start of `bytes` takes, once its first 16 bytes are
// there; nothing when they are no message header.
std::optional<size_t> messageLength(std::string_view bytes);
// The whole message in `bytes`; nothing when it is malformed, as strictly as D-Bus has it: one
// of the four types, protocol version 1, a serial, each header field of its type and at most
// once, the fields its type requires (a reply's serial, an error's name), no NUL in a string.
std::optional<Message> parseMessage(std::string_view bytes);

}  // namespace platform
