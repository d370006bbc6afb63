// The collector's D-Bus wire format against GDBus's: what it writes GDBus reads, and what
// GDBus writes (in either byte order) it reads.
#include "collector/wire.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/handles.h"

namespace {

using collector::Message;
using collector::WireValue;
using platform::GObjectPtr;

// The byte order must be set before the blob is made, as the message is written in it. The bytes
// are copied with their size because they contain zeros, and GLib's buffer is then released with
// g_free.
std::string blobOf(GDBusMessage* message, GDBusMessageByteOrder order) {
  g_dbus_message_set_byte_order(message, order);
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  std::string bytes(reinterpret_cast<char*>(blob), size);
  g_free(blob);
  return bytes;
}

// A reply to serial 7 with `body`, as GDBus writes it.
std::string reply(const char* body, GDBusMessageByteOrder order) {
  // The call is never sent. It exists because GDBus takes the reply's serial from it, so its
  // serial must be set before the answer is made.
  GObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  g_dbus_message_set_serial(call.get(), 7);
  GObjectPtr<GDBusMessage> answer(g_dbus_message_new_method_reply(call.get()));
  // D-Bus does not allow a serial of zero, which a new message has.
  g_dbus_message_set_serial(answer.get(), 9);
  if (body) {
    // The body must be a tuple, so the texts in the tests have outer brackets and a trailing
    // comma.
    g_dbus_message_set_body(answer.get(),
                            g_variant_parse(nullptr, body, nullptr, nullptr, nullptr));
  }
  return blobOf(answer.get(), order);
}

TEST(CollectorWire, GDBusReadsTheCallsItWrites) {
  const std::string bytes =
      collector::marshalCall({"org.freedesktop.DBus",
                              "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.Properties",
                              "Get",
                              {"org.kde.Solid.PowerManagement.PolicyAgent", "ActiveInhibitions"}},
                             42);
  // The length worked out from the header must be that of the whole message, since a reader uses
  // it to tell where one message ends in a stream.
  ASSERT_EQ(collector::messageLength(bytes), bytes.size());
  GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(const_cast<char*>(bytes.data())),
                                   bytes.size(), G_DBUS_CAPABILITY_FLAGS_NONE, nullptr));
  ASSERT_TRUE(message);
  EXPECT_EQ(g_dbus_message_get_serial(message.get()), 42u);
  EXPECT_STREQ(g_dbus_message_get_destination(message.get()), "org.freedesktop.DBus");
  EXPECT_STREQ(g_dbus_message_get_path(message.get()), "/org/freedesktop/DBus");
  EXPECT_STREQ(g_dbus_message_get_interface(message.get()), "org.freedesktop.DBus.Properties");
  EXPECT_STREQ(g_dbus_message_get_member(message.get()), "Get");
  // Without this flag, asking a service that is not running could make the bus start it.
  EXPECT_TRUE(g_dbus_message_get_flags(message.get()) & G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  // FALSE leaves out type annotations, so the two strings are compared as plain text.
  platform::GCharPtr body(g_variant_print(g_dbus_message_get_body(message.get()), FALSE));
  EXPECT_STREQ(body.get(), "('org.kde.Solid.PowerManagement.PolicyAgent', 'ActiveInhibitions')");
}

TEST(CollectorWire, ReadsWhatGDBusWritesInEitherByteOrder) {
  // The signature leaves out the brackets of the outer tuple, as D-Bus does. The dictionary case
  // mixes sizes to test padding: within the struct the byte is at 0, the boolean at 4, the two
  // 16-bit numbers at 8 and 10, -4 at 12 and -5 at 16.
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
      const auto message = collector::parseMessage(bytes);
      ASSERT_TRUE(message);
      EXPECT_EQ(message->type, Message::Type::Return);
      EXPECT_EQ(message->replySerial, 7u);
      EXPECT_EQ(message->signature, c.signature);
    }
  }
  // Big-endian shows whether numbers are swapped: the bytes of 1000 are 00 00 03 e8, which read
  // the other way round would give 0xe8030000.
  const auto logind = collector::parseMessage(
      reply("(@a(ssssuu) [('sleep:idle', 'Steam', 'Downloading', 'block', 1000, 4242)],)",
            G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN));
  // Each step opens one level: the body's first argument is the array, its first element the
  // struct, and that one's list the fields. The reference points into `logind`, which must outlive
  // it.
  const auto& lock = *(*(*logind->body.list())[0].list())[0].list();
  EXPECT_EQ(*lock[0].text(), "sleep:idle");
  EXPECT_EQ(*lock[2].text(), "Downloading");
  EXPECT_EQ(lock[4].unsignedNumber(), 1000u);
  EXPECT_EQ(lock[5].unsignedNumber(), 4242u);
  const auto variant =
      collector::parseMessage(reply("(<@a(ssssu) [('idle', 'mpv', 'Playing', 'block', 3)]>,)",
                                    G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN));
  // A variant is a list of one value, and that value carries its own signature.
  const WireValue& inner = (*(*variant->body.list())[0].list())[0];
  EXPECT_EQ(inner.signature, "a(ssssu)");
  EXPECT_EQ(*(*(*inner.list())[0].list())[1].text(), "mpv");
}

TEST(CollectorWire, MalformedMessagesAreRejected) {
  const std::string good = reply("(@as ['a', 'b'],)", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  ASSERT_TRUE(collector::parseMessage(good));
  // Each shorter prefix must fail, the empty one included; the loop stops before the full length,
  // which is valid.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(collector::parseMessage(good.substr(0, cut))) << cut;
  }
  std::string badEndian = good;
  // The first byte names the byte order, 'l' or 'B', and without it no length can be read.
  badEndian[0] = 'x';
  EXPECT_FALSE(collector::messageLength(badEndian));
  std::string longString = good;  // the first string claims to run past the body
  // The pattern is the length 1 in little-endian followed by "a". Searching from the end finds it
  // in the body, which comes after the header. The length then becomes 127, more than the body
  // holds.
  const size_t at = longString.rfind(std::string("\x01\0\0\0a", 5));
  ASSERT_NE(at, std::string::npos);
  longString[at] = '\x7f';
  EXPECT_FALSE(collector::parseMessage(longString));
  // An array of empty structs (no such type in D-Bus) would take no bytes per element and
  // never end (found by fuzzing).
  std::string emptyStructs = reply("(@a(i) [(1,)],)", G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  const size_t signature = emptyStructs.find("a(i)");
  ASSERT_NE(signature, std::string::npos);
  // The new signature is also four characters long, so the lengths in the header still hold and
  // only the type is wrong.
  emptyStructs.replace(signature, 4, "a()y");
  EXPECT_FALSE(collector::parseMessage(emptyStructs));
}

}  // namespace
