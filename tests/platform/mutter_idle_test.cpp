// platform::mutterIdleTime against a stand-in for mutter's idle monitor on a private session
// bus. The follower lives as long as the process: each case gets a monitor of its own under the
// name, and waits until the follower's connection has heard of it.
#include "platform/desktop/mutter_idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/glib/handles.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using platform::GCharPtr;
using platform::GObjectPtr;
using platform::GVariantPtr;

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg type="t" direction="out"/></method>
    <method name="AddIdleWatch"><arg type="t" direction="in"/><arg type="u" direction="out"/></method>
    <method name="AddUserActiveWatch"><arg type="u" direction="out"/></method>
    <method name="RemoveWatch"><arg type="u" direction="in"/></method>
    <signal name="WatchFired"><arg type="u"/></signal>
  </interface>
</node>)";

// The test's own session bus, for the whole process: the follower keeps the first connection.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_.emplace();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override { bus_.reset(); }

 private:
  std::optional<e2e::PrivateBus> bus_;
};
const auto* const kSessionBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

// The monitor, on a connection and a thread of its own. The user has been idle for a minute.
// It counts what it is asked; it may fail every AddUserActiveWatch, or hold its answer to
// GetIdletime until released, having sent two WatchFired first.
class StandInMonitor {
 public:
  struct Behaviour {
    bool activeWatchFails = false;
    bool holdIdletime = false;
  };

  explicit StandInMonitor(Behaviour behaviour) : behaviour_(behaviour) {
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_.get(), kPath, node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    const GVariantPtr owned(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    EXPECT_TRUE(owned);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
    untilTheFollowerHeard();
  }

  ~StandInMonitor() {
    release();
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    untilTheFollowerHeard();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The answer to a GetIdletime that was held.
  void release() {
    const std::lock_guard lock(mutex_);
    if (!held_) return;
    g_dbus_method_invocation_return_value(held_, g_variant_new("(t)", guint64{60000}));
    held_ = nullptr;
  }

  int asked(const std::string& method) {
    const std::lock_guard lock(mutex_);
    return method == "AddIdleWatch" ? idleWatchesAdded_ : activeWatchesAsked_;
  }

 private:
  // A round trip on the follower's connection (the process's shared one): whatever the bus
  // sent it before, such as a new owner of the name, has reached the follower by then.
  static void untilTheFollowerHeard() {
    GObjectPtr<GDBusConnection> shared(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    const GVariantPtr id(g_dbus_connection_call_sync(
        shared.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    EXPECT_TRUE(id);
  }

  static void onCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto& self = *static_cast<StandInMonitor*>(data);
    const std::lock_guard lock(self.mutex_);
    const std::string name = method;
    if (name == "GetIdletime" && self.behaviour_.holdIdletime && !self.heldOnce_) {
      self.heldOnce_ = true;
      self.held_ = invocation;
      for (int i = 0; i < 2; ++i) {
        g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "WatchFired",
                                      g_variant_new("(u)", 999u), nullptr);
      }
    } else if (name == "GetIdletime") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", guint64{60000}));
    } else if (name == "AddIdleWatch") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self.nextId_++));
      ++self.idleWatchesAdded_;
    } else if (name == "AddUserActiveWatch") {
      ++self.activeWatchesAsked_;
      if (self.behaviour_.activeWatchFails) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "no user-active watch");
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self.nextId_++));
      }
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  const Behaviour behaviour_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GObjectPtr<GDBusConnection> bus_;
  std::thread thread_;
  std::mutex mutex_;
  GDBusMethodInvocation* held_ = nullptr;
  bool heldOnce_ = false;
  guint32 nextId_ = 1;
  int idleWatchesAdded_ = 0, activeWatchesAsked_ = 0;
};

TEST(MutterIdleTest, TheMainLoopTakesTheMonitorsSignalsWhileAReadWaitsForItsAnswer) {
  // The test's own WatchFired handler, on the main loop: the second signal releases the answer
  // the read waits for. A main loop held up until the read gives up would release it too late.
  StandInMonitor monitor({.holdIdletime = true});
  std::atomic<int> signals{0};
  GObjectPtr<GDBusConnection> shared(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  struct Seen {
    StandInMonitor* monitor;
    std::atomic<int>* signals;
  } seen{&monitor, &signals};
  const guint subscription = g_dbus_connection_signal_subscribe(
      shared.get(), nullptr, kInterface, "WatchFired", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) {
        auto& told = *static_cast<Seen*>(data);
        if (++*told.signals == 2) told.monitor->release();
      },
      &seen, nullptr);

  std::optional<std::optional<std::chrono::milliseconds>> read;
  std::atomic<bool> done{false};
  std::thread poll([&] {
    read = platform::mutterIdleTime();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done || signals < 2) g_main_context_iteration(nullptr, TRUE);
  poll.join();
  g_dbus_connection_signal_unsubscribe(shared.get(), subscription);

  ASSERT_TRUE(read && *read) << "the read got no answer: the main loop waited for it";
  EXPECT_GE(**read, 60s);
}

TEST(MutterIdleTest, AFailingUserActiveWatchIsAskedAgainOnlyAfterAWhileAndLeaksNoIdleWatch) {
  StandInMonitor monitor({.activeWatchFails = true});
  for (int read = 0; read < 5; ++read) {
    EXPECT_FALSE(platform::mutterIdleTime()) << "no idle time without a user-active watch";
  }
  EXPECT_EQ(monitor.asked("AddIdleWatch"), 1);
  EXPECT_EQ(monitor.asked("AddUserActiveWatch"), 1);
}

TEST(MutterIdleTest, ANewMonitorIsAskedAtOnceAndItsWatchesSetOnce) {
  for (int restart = 0; restart < 2; ++restart) {
    StandInMonitor monitor({});
    for (int read = 0; read < 3; ++read) {
      const auto idle = platform::mutterIdleTime();
      ASSERT_TRUE(idle) << "restart " << restart << ", read " << read;
      EXPECT_GE(*idle, 60s);
    }
    EXPECT_EQ(monitor.asked("AddIdleWatch"), 1);
    EXPECT_EQ(monitor.asked("AddUserActiveWatch"), 1);
  }
}

}  // namespace
