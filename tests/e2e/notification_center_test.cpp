// The notification center on a private bus, against a poster in the same test.
#include "platform/bus/notification_center.h"

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST(NotificationCenter, WhatIsPostedTheMomentAnObserverIsAddedReachesIt) {
  PrivateBus bus;
  Observer poster(bus.address());
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* raw = nullptr;
  platform::GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  platform::GErrorPtr error(raw);
  ASSERT_TRUE(connection) << (error ? error->message : "");
  {
    platform::DistributedNotificationCenter center(connection.get());
    // Each round posts the instant its observer is added, from another connection: the rule
    // must be in place at the bus by then, or the notification passes by unseen.
    int heard = 0;
    for (int round = 0; round < 200; ++round) {
      const std::string name = "qelo.Round" + std::to_string(round);
      const auto token = center.addObserver(name, [&](const platform::Notification&) { ++heard; });
      poster.post(name);
      const auto deadline = Clock::now() + 2s;
      while (heard <= round && Clock::now() < deadline) g_main_context_iteration(context, FALSE);
      center.removeObserver(token);
      ASSERT_EQ(heard, round + 1) << "round " << round << " was missed";
    }
  }
  connection.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace e2e
