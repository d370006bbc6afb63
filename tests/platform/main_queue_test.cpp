/*
 * Queues callbacks from the main thread and from a second one, then turns GLib's default main
 * context by hand to see when, where and in what order they run.
 */
#include "platform/runtime/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(MainQueue, RunsLaterOnTheMainLoopInTheOrderHandedOver) {
  std::vector<int> order;
  platform::dispatchAsyncMain([&] { order.push_back(0); });
  EXPECT_TRUE(order.empty());  // never synchronous, also on the main thread
  // The main loop is not turned before the join, so these thousand callbacks queue up behind the
  // 0.
  std::thread other([&] {
    for (int i = 1; i <= 1000; ++i)
      platform::dispatchAsyncMain([&order, i] { order.push_back(i); });
  });
  other.join();
  const auto mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  platform::dispatchAsyncMain([&] { ranOn = std::this_thread::get_id(); });
  while (order.size() < 1001 || ranOn == std::thread::id()) g_main_context_iteration(nullptr, TRUE);
  for (int i = 0; i <= 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(ranOn, mainThread);
}
