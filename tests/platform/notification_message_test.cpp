// The notification's signal as we write it, against the message GDBus makes of the same
// notification: GDBus reads it back as that message, and its body is the same bytes.
#include "platform/dbus/notification_message.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bus/notification_center.h"
#include "platform/bus/variant_mapping.h"
#include "platform/glib/handles.h"

namespace {

using platform::GObjectPtr;
using platform::PlistArray;
using platform::PlistData;
using platform::PlistDictionary;
using platform::PlistValue;

// Builds the reference message with GDBus alone. Name and object go through busSafeString first,
// because GVariant strings must be valid UTF-8. The "@" in the format takes the ready-made payload
// as it is.
std::string gdbusBlob(uint32_t serial, const std::string& name, const std::string& object,
                      const PlistDictionary& userInfo) {
  GObjectPtr<GDBusMessage> message(g_dbus_message_new_signal(platform::kNotificationPath,
                                                             platform::kNotificationInterface,
                                                             platform::kNotificationMember));
  const platform::GVariantPtr payload = platform::toVariant(userInfo);
  g_dbus_message_set_body(message.get(),
                          g_variant_new("(ss@a{sv})", platform::busSafeString(name).c_str(),
                                        platform::busSafeString(object).c_str(), payload.get()));
  g_dbus_message_set_serial(message.get(), serial);
  // Set outright, since a new GDBusMessage otherwise takes the byte order of the host.
  g_dbus_message_set_byte_order(message.get(), G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  gsize size = 0;
  guchar* blob =
      g_dbus_message_to_blob(message.get(), &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  // The size is passed along because the blob is full of zero bytes. The string is a copy, so the
  // blob can be freed right after.
  std::string bytes(reinterpret_cast<char*>(blob), size);
  g_free(blob);
  return bytes;
}

// A D-Bus message begins with four single bytes (byte order, type, flags, protocol version), then
// the length of the body as a 32-bit number at offset 4. The blob must have at least 8 bytes;
// memcpy avoids an unaligned read.
uint32_t bodyLength(const std::string& blob) {
  uint32_t length = 0;
  std::memcpy(&length, blob.data() + 4, sizeof length);
  return length;
}

TEST(NotificationMessage, GDBusReadsItAsItsOwnMessageWithTheSameBodyBytes) {
  PlistDictionary inner;
  inner.set("deep", "yes");
  // Dictionary entries are aligned to 8 bytes, and D-Bus wants that padding after the array's
  // length even when no entry follows.
  inner.set("empty", PlistDictionary{});
  PlistDictionary rows;
  rows.set("b", true);
  rows.set("i", int32_t{-7});
  // Needs more than 32 bits, so a value cut to an int32 would show up in the bytes.
  rows.set("x", int64_t{1} << 40);
  rows.set("d", 2.5);
  rows.set("s", "h\xc3\xa9llo \xf0\x9d\x84\x9e");
  // The length of 7 is needed: built from the bare literal, the string would end at the NUL after
  // "a".
  rows.set("bad", std::string("a\0b\xff\xef\xbf\xbe", 7));  // NUL, a stray byte, U+FFFE
  rows.set("ay", PlistData{0, 1, 255});
  rows.set("no bytes", PlistData{});
  rows.set("av", PlistArray{PlistValue(1), PlistValue("two"), PlistValue(PlistArray{})});
  rows.set("a{sv}", inner);
  struct Case {
    const char* what;
    std::string name, object;
    PlistDictionary userInfo;
  };
  // The rows vary what comes before the dictionary, and so its padding. The name "n" takes 4 bytes
  // of length, 1 of text and a NUL, 6 in all, so two zero bytes must follow before the object's
  // length can start at 8.
  const Case cases[] = {
      {"every kind of value", "qelo.Lumox.Data", "", rows},
      {"no values, an object", "qelo.Lumox.Kill", "who", PlistDictionary{}},
      {"odd lengths for the padding", "n", "ab\xff", inner},
  };
  for (const Case& c : cases) {
    const auto ours = platform::notificationSignal(
        77, platform::kNotificationPath, platform::kNotificationInterface,
        platform::kNotificationMember, c.name, c.object, c.userInfo);
    // Must stop here on failure, as the lines below dereference ours.
    ASSERT_TRUE(ours) << c.what;
    const std::string theirs = gdbusBlob(77, c.name, c.object, c.userInfo);
    GError* error = nullptr;
    // GDBus takes a non-const pointer but only reads the blob, hence the const_cast. Parsing also
    // checks the header, which the comparison of bytes further down leaves out.
    GObjectPtr<GDBusMessage> read(
        g_dbus_message_new_from_blob(reinterpret_cast<guchar*>(const_cast<char*>(ours->data())),
                                     ours->size(), G_DBUS_CAPABILITY_FLAGS_NONE, &error));
    ASSERT_TRUE(read) << c.what << ": " << (error ? error->message : "");
    EXPECT_EQ(g_dbus_message_get_message_type(read.get()), G_DBUS_MESSAGE_TYPE_SIGNAL);
    EXPECT_EQ(g_dbus_message_get_serial(read.get()), 77u);
    EXPECT_STREQ(g_dbus_message_get_path(read.get()), platform::kNotificationPath);
    EXPECT_STREQ(g_dbus_message_get_interface(read.get()), platform::kNotificationInterface);
    EXPECT_STREQ(g_dbus_message_get_member(read.get()), platform::kNotificationMember);
    // A message's signature lists the body's values one after another, so the parentheses of the
    // "(ss@a{sv})" tuple don't appear in it.
    EXPECT_STREQ(g_dbus_message_get_signature(read.get()), "ssa{sv}");
    EXPECT_EQ(g_dbus_message_get_flags(read.get()), G_DBUS_MESSAGE_FLAGS_NONE);
    // The header fields may come in another order; the body is the same bytes.
    ASSERT_EQ(bodyLength(*ours), bodyLength(theirs)) << c.what;
    // The body is the last part of a message, so counting this many bytes back from each end finds
    // it however long the headers are.
    const size_t length = bodyLength(theirs);
    EXPECT_EQ(ours->substr(ours->size() - length), theirs.substr(theirs.size() - length)) << c.what;
  }
}

TEST(NotificationMessage, NestingPastWhatTheBusCarriesIsNotWritten) {
  PlistValue deep = PlistDictionary{};
  // Each pass wraps the last value in a new one-element array, which leaves the empty dictionary
  // inside 40 arrays. D-Bus lets a message nest 64 containers deep, and an array held in a variant
  // uses up two of them per level.
  for (int level = 0; level < 40; ++level) deep = PlistValue(PlistArray{deep});
  PlistDictionary userInfo;
  userInfo.set("deep", deep);
  // Path, interface and member are short but valid D-Bus names, so the nesting is what the empty
  // result comes from.
  EXPECT_FALSE(platform::notificationSignal(1, "/p", "a.b", "M", "n", "", userInfo));
}

}  // namespace
