// Our own D-Bus wire format against GDBus's: what it writes GDBus reads, and what
// GDBus writes (in either byte order) it reads.
#include "platform/dbus/bus_wire.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dbus/bus_client.h"
#include "platform/glib/handles.h"

namespace {

using platform::GObjectPtr;
using platform::Message;
using platform::WireValue;

// Writes the message in the given byte order. The size comes back apart from the bytes, which hold
// NULs and cannot be measured as a C string; they are copied before GLib's buffer is freed.
std::string blobOf(GDBusMessage* message, GDBusMessageByteOrder order) {
  g_dbus_message_set_byte_order(message, order);
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  std::string bytes(reinterpret_cast<char*>(blob), size);
  g_free(blob);
  return bytes;
}

// g_variant_parse gives a floating reference in older GLib, a full one in newer; take_ref owns
// either, and the message takes a reference of its own.
void setParsedBody(GDBusMessage* message, const char* body) {
  const platform::GVariantPtr parsed(
      g_variant_take_ref(g_variant_parse(nullptr, body, nullptr, nullptr, nullptr)));
  // Setting the body also sets the signature header field from its type, which is why no caller
  // here sets a signature.
  g_dbus_message_set_body(message, parsed.get());
}

// A reply to serial 7 with `body`, as GDBus writes it.
std::string reply(const char* body, GDBusMessageByteOrder order) {
  GObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  // The call needs its serial before the reply is made from it, since GDBus copies it into the
  // reply's reply serial, the 7 that the tests look for.
  g_dbus_message_set_serial(call.get(), 7);
  GObjectPtr<GDBusMessage> answer(g_dbus_message_new_method_reply(call.get()));
  g_dbus_message_set_serial(answer.get(), 9);
  if (body) {
    setParsedBody(answer.get(), body);
  }
  return blobOf(answer.get(), order);
}

TEST(BusWire, GDBusReadsTheCallsItWrites) {
  const std::string bytes =
      platform::marshalCall({"org.freedesktop.DBus",
                             "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.Properties",
                             "Get",
                             {"org.kde.Solid.PowerManagement.PolicyAgent", "ActiveInhibitions"}},
                            42);
  // The length worked out from the header must be that of the whole text: a wrong body length or
  // wrong header padding would make the two differ.
  ASSERT_EQ(platform::messageLength(bytes), bytes.size());
  GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(const_cast<char*>(bytes.data())),
                                   bytes.size(), G_DBUS_CAPABILITY_FLAGS_NONE, nullptr));
  ASSERT_TRUE(message);
  EXPECT_EQ(g_dbus_message_get_serial(message.get()), 42u);
  EXPECT_STREQ(g_dbus_message_get_destination(message.get()), "org.freedesktop.DBus");
  EXPECT_STREQ(g_dbus_message_get_path(message.get()), "/org/freedesktop/DBus");
  EXPECT_STREQ(g_dbus_message_get_interface(message.get()), "org.freedesktop.DBus.Properties");
  EXPECT_STREQ(g_dbus_message_get_member(message.get()), "Get");
  EXPECT_TRUE(g_dbus_message_get_flags(message.get()) & G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  platform::GCharPtr body(g_variant_print(g_dbus_message_get_body(message.get()), FALSE));
  EXPECT_STREQ(body.get(), "('org.kde.Solid.PowerManagement.PolicyAgent', 'ActiveInhibitions')");
}

// Every length of path, name and argument lands on another alignment: each message comes out
// whole, padded as the bus requires.
TEST(BusWire, CallsOfEveryAlignmentAreWrittenWhole) {
  // Nine lengths go through every remainder of 8, the widest alignment, and begin it again. At
  // length 1 the path is the bare "/" and the first argument is empty; length % 4 gives one
  // argument there, three at 3 and none at 4 and 8.
  for (size_t length = 1; length <= 9; ++length) {
    const std::string path = "/" + std::string(length - 1, 'p');
    const std::string member(length, 'M');
    const std::vector<std::string> arguments = {std::string(length - 1, 'a'), "", "bc"};
    const std::string bytes = platform::marshalCall(
        {"org.example.Service", path, "org.example.Interface", member,
         std::vector<std::string_view>(arguments.begin(), arguments.begin() + (length % 4))},
        static_cast<uint32_t>(length));
    SCOPED_TRACE(path);
    ASSERT_EQ(platform::messageLength(bytes), bytes.size());
    GError* error = nullptr;
    GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(const_cast<char*>(bytes.data())),
                                     bytes.size(), G_DBUS_CAPABILITY_FLAGS_NONE, &error));
    ASSERT_TRUE(message) << error->message;
    EXPECT_EQ(g_dbus_message_get_path(message.get()), path);
    EXPECT_EQ(g_dbus_message_get_member(message.get()), member);
    GVariant* body = g_dbus_message_get_body(message.get());
    // A call without arguments has no body at all, so GDBus gives null and the count is taken as
    // 0.
    ASSERT_EQ(body ? g_variant_n_children(body) : 0, length % 4);
    for (size_t i = 0; i < length % 4; ++i) {
      GVariant* argument = g_variant_get_child_value(body, i);
      EXPECT_EQ(g_variant_get_string(argument, nullptr), arguments[i]);
      g_variant_unref(argument);
    }
    // Written after what a connection has yet to send, it is the same message.
    std::string appended = "x";
    // The one byte already there puts the call at an odd offset. Padding must be counted from the
    // start of the message, not of the buffer, for the result to be "x" and the same bytes.
    platform::appendCall(
        appended,
        {"org.example.Service", path, "org.example.Interface", member,
         std::vector<std::string_view>(arguments.begin(), arguments.begin() + (length % 4))},
        static_cast<uint32_t>(length));
    EXPECT_EQ(appended, "x" + bytes);
  }
}

TEST(BusWire, ReadsWhatGDBusWritesInEitherByteOrder) {
  // GDBus takes a body as a tuple; the expected signature is that of its contents, without the
  // outer parentheses. A reply without a body has the empty signature.
  const struct {
    const char* body;
    const char* signature;
  } cases[] = {
      {"(@a(ssssuu) [('sleep', 'Steam', 'Downloading', 'block', 1000, 4242)],)", "a(ssssuu)"},
      {"(@ao ['/org/gnome/SessionManager/Inhibitor1', '/x'],)", "ao"},
      {"(<@a(ssssu) [('idle', 'mpv', 'Playing', 'block', 3)]>,)", "v"},
      {"(@aas [['Elisa', 'Music'], []],)", "aas"},
      {"(@a{sv} {'k': <(byte 1, true, int16 -2, uint16 3, -4, int64 -5, uint64 6, 7.5)>},)",
       "a{sv}"},
      {nullptr, ""},
  };
  for (auto order :
       {G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN, G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body ? c.body : "no body");
      const std::string bytes = reply(c.body, order);
      const auto message = platform::parseMessage(bytes);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->type, Message::Type::Return);
      EXPECT_EQ(message->replySerial, 7u);
      EXPECT_EQ(message->signature, c.signature);
    }
  }
  const auto logind = platform::parseMessage(
      reply("(@a(ssssuu) [('sleep:idle', 'Steam', 'Downloading', 'block', 1000, 4242)],)",
            G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN));
  // The body is a list of arguments: the first is the array, its first element a struct, and the
  // struct's list holds the six fields. The reference points into the parsed message, which has to
  // stay alive while it is used.
  const auto& lock = *(*(*logind->body.list())[0].list())[0].list();
  EXPECT_EQ(*lock[0].text(), "sleep:idle");
  EXPECT_EQ(*lock[2].text(), "Downloading");
  EXPECT_EQ(lock[4].unsignedNumber(), 1000u);
  EXPECT_EQ(lock[5].unsignedNumber(), 4242u);
  const auto variant =
      platform::parseMessage(reply("(<@a(ssssu) [('idle', 'mpv', 'Playing', 'block', 3)]>,)",
                                   G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN));
  // The first value in a variant's list is what the variant holds, and it carries the signature
  // written inside the variant; the message's own signature is only "v".
  const WireValue& inner = (*(*variant->body.list())[0].list())[0];
  EXPECT_EQ(inner.signature, "a(ssssu)");
  EXPECT_EQ(*(*(*inner.list())[0].list())[1].text(), "mpv");
}

TEST(BusWire, MalformedMessagesAreRejected) {
  const std::string good = reply("(@as ['a', 'b'],)", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  ASSERT_TRUE(platform::parseMessage(good));
  // Each shorter piece is tried, from no bytes to all but the last one, so that the end falls once
  // at every place in the header and the body.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(platform::parseMessage(good.substr(0, cut))) << cut;
  }
  std::string badEndian = good;
  // The first byte tells the byte order, 'l' or 'B'. With neither, no number can be read, not even
  // the length.
  badEndian[0] = 'x';
  EXPECT_FALSE(platform::messageLength(badEndian));
  std::string longString = good;  // the first string claims to run past the body
  // The length 1 in little-endian order, then the 'a' of the body; the search goes from the end so
  // that it finds the body and not the header. The explicit 5 keeps the NULs in the pattern.
  const size_t at = longString.rfind(std::string("\x01\0\0\0a", 5));
  ASSERT_NE(at, std::string::npos);
  longString[at] = '\x7f';
  EXPECT_FALSE(platform::parseMessage(longString));
  // An array of empty structs (no such type in D-Bus) would take no bytes per element and
  // never end (found by fuzzing).
  std::string emptyStructs = reply("(@a(i) [(1,)],)", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  const size_t signature = emptyStructs.find("a(i)");
  ASSERT_NE(signature, std::string::npos);
  // The new signature is as long as the old one, four characters, so its length byte and each
  // offset after it stay right and only the type is wrong.
  emptyStructs.replace(signature, 4, "a()y");
  EXPECT_FALSE(platform::parseMessage(emptyStructs));
}

// A message in little-endian order with exactly the given header fields and body, for what
// GDBus would refuse to write.
struct Field {
  uint8_t code;
  char type;  // 's', 'o', 'g' (with `text`) or 'u' (with `number`)
  std::string text;
  uint32_t number = 0;
};

// Lays out 16 fixed bytes, the fields, padding to 8, then the body, and checks nothing, so that a
// test can write a wrong type, a repeated field or a serial of 0. With kReplyTo7 alone the field
// takes bytes 16 to 23: four for its code and type, four for the number. The fields' length is
// then 8 and no padding follows.
std::string rawMessage(uint8_t type, const std::vector<Field>& fields, std::string body = "",
                       uint32_t serial = 9, uint8_t version = 1) {
  std::string out;
  const auto pad = [&out](size_t n) {
    while (out.size() % n) out.push_back('\0');
  };
  const auto u32 = [&out, &pad](uint32_t v) {
    pad(4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  out = {'l', static_cast<char>(type), 0, static_cast<char>(version)};
  u32(static_cast<uint32_t>(body.size()));
  u32(serial);
  u32(0);  // the fields' length, set below
  for (const Field& field : fields) {
    pad(8);
    out += {static_cast<char>(field.code), 1, field.type, '\0'};
    if (field.type == 'u') {
      u32(field.number);
    } else if (field.type == 'g') {
      out += static_cast<char>(field.text.size()) + field.text + '\0';
    } else {
      u32(static_cast<uint32_t>(field.text.size()));
      out += field.text + '\0';
    }
  }
  // Taken before the last padding, which the length does not count, though it does count the
  // padding between fields. The 16 are the fixed bytes before the first field.
  const uint32_t length = static_cast<uint32_t>(out.size() - 16);
  // The number is copied in the machine's own order, here and in stringBody, so the machine has to
  // be little-endian to agree with the 'l' at the start.
  std::memcpy(&out[12], &length, 4);
  pad(8);
  return out + body;
}

// The body of one string, "s", as it lies after an 8-aligned header.
std::string stringBody(const std::string& text) {
  // The length leaves out the final NUL: "ab" becomes 7 bytes, four for the length 2, two letters
  // and the NUL. A NUL inside the text is counted like any other byte.
  const uint32_t length = static_cast<uint32_t>(text.size());
  return std::string(reinterpret_cast<const char*>(&length), 4) + text + '\0';
}

const Field kReplyTo7{5, 'u', "", 7};

// A bus of the test's own on a Unix socket: it accepts one client, takes its handshake, answers
// Hello, and answers every other call as `answer` says (an empty text: no answer).
class FakeBus {
 public:
  using Answer = std::function<std::string(GDBusMessage* call)>;

  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept has not been reached. The path varies with the process id alone, so
  // two buses in one process would take the same path and must not live at once.
  explicit FakeBus(Answer answer, bool closeAfterHandshake = false)
      : path_(std::filesystem::temp_directory_path() /
              ("lumox-fake-bus-" + std::to_string(::getpid()))) {
    // bind fails on a path that exists, such as a socket left by a run that ended early.
    std::filesystem::remove(path_);
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path_.c_str(), sizeof where.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    thread_ = std::thread([this, answer = std::move(answer), closeAfterHandshake] {
      serve(answer, closeAfterHandshake);
    });
  }
  // The thread uses this object's members, so it is joined before they go. It notices stop_
  // between receives; accept has no time limit, so a test has to connect a client for the join to
  // end.
  ~FakeBus() {
    stop_ = true;
    thread_.join();
    std::filesystem::remove(path_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  void serve(const Answer& answer, bool closeAfterHandshake) {
    platform::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
    std::string in;
    char buffer[4096];
    const auto receive = [&]() {
      // 20 ms without data ends the receive, so that the loops look at stop_ again. Only a closed
      // connection, n == 0, makes receive return false; a timeout gives a negative n and the loops
      // go on.
      timeval wait{0, 20000};
      ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n > 0) in.append(buffer, static_cast<size_t>(n));
      return n != 0;
    };
    // The answer is sent only once BEGIN has come, so the client has to send its whole handshake
    // without waiting for OK.
    while (!stop_ && in.find("BEGIN\r\n") == std::string::npos && receive()) {
    }
    // These 32 digits are the bus's id, which the client gives back from busId.
    const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
    ::send(client.get(), ok.data(), ok.size(), MSG_NOSIGNAL);
    // Leaving closes the client's socket at this end, so the connection ends before any call is
    // answered, Hello included.
    if (closeAfterHandshake) return;
    // Only the handshake goes, up to the 7 characters of BEGIN and its line end; calls that came
    // in the same read stay.
    in.erase(0, in.find("BEGIN\r\n") + 7);
    while (!stop_ && receive()) {
      while (const auto length = platform::messageLength(in)) {
        // One read can hold several calls or part of one: whole ones are answered in order, and a
        // part stays in the buffer until more bytes come.
        if (in.size() < *length) break;
        GObjectPtr<GDBusMessage> call(g_dbus_message_new_from_blob(
            reinterpret_cast<guchar*>(in.data()), *length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr));
        in.erase(0, *length);
        std::string out;
        if (std::string(g_dbus_message_get_member(call.get())) == "Hello") {
          GObjectPtr<GDBusMessage> hello(g_dbus_message_new_method_reply(call.get()));
          g_dbus_message_set_serial(hello.get(), 1);
          g_dbus_message_set_body(hello.get(), g_variant_new("(s)", ":1.1"));
          out = blobOf(hello.get(), G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
        } else {
          out = answer(call.get());
        }
        ::send(client.get(), out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
  }

  std::filesystem::path path_;
  platform::UniqueFd listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

platform::MethodCall callOf(const char* member) {
  return {"a.b", "/a", "a.b", member, {}};
}

// GDBus's answer to `call`: a reply with `body` (a GVariant text), or an error.
std::string answerTo(GDBusMessage* call, const char* body) {
  GObjectPtr<GDBusMessage> answer(
      body ? g_dbus_message_new_method_reply(call)
           : g_dbus_message_new_method_error(call, "a.b.Error.Failed", "it failed"));
  g_dbus_message_set_serial(answer.get(), 100);
  g_dbus_message_set_sender(answer.get(), ":1.7");
  // An error already has a body, the text "it failed" with the signature "s", so a client that
  // asks for "s" cannot tell it from a good reply by signature alone.
  if (body) {
    setParsedBody(answer.get(), body);
  }
  return blobOf(answer.get(), G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
}

}  // namespace

// Each header field of its type and once, the fields each type requires, the four types, a
// serial, version 1, and no NUL inside a string.
TEST(BusWire, TheHeaderIsReadAsStrictlyAsTheBusHasIt) {
  const Field errorName{4, 's', "a.b.Error.Failed"};
  const Field path{1, 'o', "/a"}, iface{2, 's', "a.b"}, member{3, 's', "M"};
  // Each refused message differs in one point from a kind that is taken, so a failure points at
  // the rule that broke. Field 42 shows that an unknown code is passed over, while code 0 is
  // refused.
  const struct {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"a reply", rawMessage(2, {kReplyTo7}), true},
      {"a reply with an unknown field", rawMessage(2, {kReplyTo7, {42, 's', "x"}}), true},
      {"an error", rawMessage(3, {kReplyTo7, errorName}), true},
      {"a signal", rawMessage(4, {path, iface, member}), true},
      {"a reply serial that is a string", rawMessage(2, {{5, 's', "7"}}), false},
      {"a reply serial twice", rawMessage(2, {kReplyTo7, kReplyTo7}), false},
      {"a reply serial of 0", rawMessage(2, {{5, 'u', "", 0}}), false},
      {"a reply without its serial", rawMessage(2, {}), false},
      {"an error without its name", rawMessage(3, {kReplyTo7}), false},
      {"an error name that is a path", rawMessage(3, {kReplyTo7, {4, 'o', "/a"}}), false},
      {"a signal without a member", rawMessage(4, {path, iface}), false},
      {"a path that is a string", rawMessage(4, {{1, 's', "/a"}, iface, member}), false},
      {"field code 0", rawMessage(2, {kReplyTo7, {0, 's', "x"}}), false},
      {"message type 0", rawMessage(0, {kReplyTo7}), false},
      {"message type 5", rawMessage(5, {kReplyTo7}), false},
      {"serial 0", rawMessage(2, {kReplyTo7}, "", 0), false},
      {"protocol version 2", rawMessage(2, {kReplyTo7}, "", 9, 2), false},
      {"a NUL in a header string", rawMessage(3, {kReplyTo7, {4, 's', std::string("a.b\0c", 5)}}),
       false},
      {"a body string", rawMessage(2, {kReplyTo7, {8, 'g', "s"}}, stringBody("ab")), true},
      {"a NUL in a body string",
       rawMessage(2, {kReplyTo7, {8, 'g', "s"}}, stringBody(std::string("a\0b", 3))), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::parseMessage(c.bytes).has_value(), c.valid) << c.what;
  }
  const auto error = platform::parseMessage(rawMessage(3, {kReplyTo7, errorName}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->type, Message::Type::Error);
  EXPECT_EQ(error->errorName, "a.b.Error.Failed");
  EXPECT_EQ(error->replySerial, 7u);
}

static_assert(!std::is_copy_constructible_v<platform::BusClient> &&
                  !std::is_copy_assignable_v<platform::BusClient>,
              "a copy would close the client's socket twice");
static_assert(std::is_move_constructible_v<platform::BusClient>);

TEST(BusClient, RepliesErrorsAndWrongSignatures) {
  FakeBus bus([](GDBusMessage* call) {
    const std::string member = g_dbus_message_get_member(call);
    if (member == "Good") return answerTo(call, "('x',)");
    if (member == "Other") return answerTo(call, "(uint32 1,)");
    return answerTo(call, nullptr);
  });
  platform::BusClient client;
  // The address is a list: the first entry has no socket, so the client must go on to the second.
  ASSERT_TRUE(client.connect("unix:path=/nonexistent/bus;" + bus.address()));
  std::vector<std::string> answers;
  const auto record = [&answers](const char* name) {
    return [&answers, name](const WireValue* body) {
      answers.push_back(std::string(name) + ":" +
                        (body ? *(*body->list())[0].text() : std::string("none")));
    };
  };
  client.call(callOf("Good"), "s", record("good"));
  client.call(callOf("Other"), "s", record("other"));  // another signature than asked for
  client.call(callOf("Bad"), "s", record("bad"));      // an error reply
  platform::BusClient::runUntilAnswered({&client},
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(answers, (std::vector<std::string>{"good:x", "other:none", "bad:none"}));
}

TEST(BusClient, TellsTheBusAndTheConnectionThatAnswered) {
  FakeBus bus([](GDBusMessage* call) {
    return answerTo(call,
                    std::string(g_dbus_message_get_member(call)) == "Good" ? "('x',)" : nullptr);
  });
  platform::BusClient client;
  ASSERT_TRUE(client.connect(bus.address()));
  EXPECT_EQ(client.busId(), "");  // until the bus has answered the handshake
  std::vector<std::string> senders;
  for (const char* member : {"Good", "Bad"}) {
    client.callTellingSender(callOf(member), "s",
                             [&senders](const WireValue* body, std::string_view sender) {
                               senders.push_back((body ? "body " : "none ") + std::string(sender));
                             });
  }
  platform::BusClient::runUntilAnswered({&client},
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // The error came with the sender :1.7 too, but a failed call is given an empty one.
  EXPECT_EQ(senders, (std::vector<std::string>{"body :1.7", "none "}));
  EXPECT_EQ(client.busId(), "0123456789abcdef0123456789abcdef");
}

TEST(BusClient, AtTheDeadlineEveryCallIsAnsweredOnceAndSoAreThoseQueuedThen) {
  FakeBus bus([](GDBusMessage*) { return std::string(); });  // a service that never answers
  platform::BusClient client;
  ASSERT_TRUE(client.connect(bus.address()));
  int first = 0, fallback = 0;
  client.call(callOf("First"), "s", [&](const WireValue* body) {
    EXPECT_EQ(body, nullptr);
    ++first;
    // As the collector asks KDE's older interface when the newer one fails.
    client.call(callOf("Fallback"), "s", [&](const WireValue* late) {
      EXPECT_EQ(late, nullptr);
      ++fallback;
    });
  });
  // The bus never answers, so both callbacks run because of the deadline. Fallback is queued while
  // First's callback runs, when the time is already up, and must still be answered before this
  // returns, or its caller would wait for an answer that never comes.
  platform::BusClient::runUntilAnswered(
      {&client}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(fallback, 1);
}

TEST(BusClient, ARoundAfterALateOneIsAnsweredAndTheLateReplyPassedOver) {
  // A connection kept from poll to poll: the reply that missed its round must not answer the
  // next round's call.
  FakeBus bus([](GDBusMessage* call) {
    const std::string member = g_dbus_message_get_member(call);
    if (member == "Slow") {
      // The bus has one thread: it sends the late reply after 300 ms and only then takes the next
      // call. The late reply therefore reaches the client before the answer to Good, and only its
      // reply serial shows that it belongs to another call.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return answerTo(call, "('late',)");
    }
    return answerTo(call, "('x',)");
  });
  platform::BusClient client;
  ASSERT_TRUE(client.connect(bus.address()));
  std::vector<std::string> answers;
  const auto record = [&answers](const WireValue* body) {
    answers.push_back(body ? *(*body->list())[0].text() : std::string("none"));
  };
  client.call(callOf("Slow"), "s", record);
  platform::BusClient::runUntilAnswered(
      {&client}, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  // A missed deadline fails the call but keeps the connection, which the second round uses.
  ASSERT_TRUE(client.connected());
  client.call(callOf("Good"), "s", record);
  platform::BusClient::runUntilAnswered({&client},
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(answers, (std::vector<std::string>{"none", "x"}));
}

TEST(BusClient, ABusThatIsGoneOrClosesAnswersEveryCallAsFailed) {
  platform::BusClient nowhere;
  EXPECT_FALSE(nowhere.connect("unix:path=/nonexistent/bus;tcp:host=localhost,port=1"));
  bool answered = false;
  nowhere.call(callOf("M"), std::nullopt,
               [&](const WireValue* body) { answered = body == nullptr; });
  EXPECT_TRUE(answered);  // at once

  FakeBus bus([](GDBusMessage*) { return std::string(); }, /*closeAfterHandshake=*/true);
  platform::BusClient client;
  ASSERT_TRUE(client.connect(bus.address()));
  int failed = 0;
  for (const char* member : {"A", "B"}) {
    client.call(callOf(member), "s", [&](const WireValue* body) { failed += body == nullptr; });
  }
  const auto start = std::chrono::steady_clock::now();
  // The deadline is twice the limit checked below, so a client that merely waited it out would
  // fail the test.
  platform::BusClient::runUntilAnswered({&client}, start + std::chrono::seconds(10));
  EXPECT_EQ(failed, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // not the deadline
}
