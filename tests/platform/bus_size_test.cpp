#include "platform/dbus/bus_size.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/bus/notification_center.h"
#include "platform/glib/handles.h"

namespace {

using platform::GObjectPtr;
using platform::GVariantPtr;

GVariantPtr parse(const char* text) {
  // g_variant_parse gives a floating reference in older GLib, a full one in newer; take_ref owns
  // either.
  return GVariantPtr(g_variant_take_ref(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)));
}

// The length of a whole signal message with `body`, as GDBus writes it.
size_t messageLength(GVariant* body) {
  // Path, interface and member stay fixed, so the header does not vary between calls for bodies of
  // one type.
  GObjectPtr<GDBusMessage> message(g_dbus_message_new_signal("/a", "a.b", "C"));
  g_dbus_message_set_body(message.get(), body);
  gsize length = 0;
  platform::GCharPtr blob(reinterpret_cast<gchar*>(
      g_dbus_message_to_blob(message.get(), &length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr)));
  return length;
}

}  // namespace

TEST(BusSize, MatchesWhatGDBusWrites) {
  // Bodies of one signature share the header, so their messages differ by their bodies alone.
  const auto base = parse("('', '', @a{sv} {})");
  const char* bodies[] = {
      "('qelo.LumoxGotdata', '', {'height': <int32 71>})",
      "('n', 'o', {'b': <true>, 'x': <int64 -1>, 'd': <2.5>, 's': <'text'>})",
      "('n', '', {'data': <[byte 1, 2, 3, 4, 5]>, 'y': <byte 7>, 'q': <uint16 3>})",
      ("('n', '', {'nested': <{'a': <[<'x'>, <int32 1>, <(1, 'two')>]>}>, 'g': <signature "
       "'a{sv}'>})"),
      "('n', '', {'o': <objectpath '/a/b'>, 'list': <@as ['a', 'bc', '']>, 'e': <@a{sv} {}>})",
  };
  for (const char* text : bodies) {
    const auto body = parse(text);
    ASSERT_TRUE(body) << text;
    EXPECT_EQ(platform::wireSize(body.get()).bytes - platform::wireSize(base.get()).bytes,
              messageLength(body.get()) - messageLength(base.get()))
        << text;
  }
}

TEST(BusSize, ANotificationPastTheArrayLimitCannotBeCarried) {
  // The middle size leaves 1024 bytes for the other entry, the keys and the padding, which count
  // towards the same outer array.
  for (const size_t bytes :
       {size_t{1000}, platform::kMaxBusArrayBytes - 1024, platform::kMaxBusArrayBytes + 1}) {
    platform::PlistDictionary userInfo;
    userInfo.set("height", int32_t{1});
    userInfo.set("data", platform::PlistData(bytes, 0x2a));
    EXPECT_EQ(platform::DistributedNotificationCenter::canCarry("n", "", userInfo),
              bytes < platform::kMaxBusArrayBytes)
        << bytes;
  }
}
