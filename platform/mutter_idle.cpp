#include "platform/mutter_idle.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/handles.h"

namespace platform {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr int kCallTimeoutMs = 250;

using Clock = std::chrono::steady_clock;

class Follower {
 public:
  std::optional<std::chrono::milliseconds> idleTime() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bus_ && !connect()) return std::nullopt;
    if (state_ == State::Unknown && !learn()) return std::nullopt;
    if (state_ == State::Active) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince_);
  }

 private:
  enum class State { Unknown, Idle, Active };

  bool connect() {
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return false;
    // Delivered on the main loop (this is no thread's own context).
    g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, "WatchFired", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onWatchFired, this,
                                       nullptr);
    g_dbus_connection_signal_subscribe(bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                                       G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onOwnerChanged,
                                       this, nullptr);
    return true;
  }

  GVariantPtr call(const char* method, GVariant* parameters, const char* replyType) {
    return GVariantPtr(g_dbus_connection_call_sync(
        bus_.get(), kName, kPath, kInterface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr));
  }

  static guint32 watchId(const GVariantPtr& reply) {
    guint32 id = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &id);
    return id;
  }

  // Asks once, and sets the watches that keep the answer up to date.
  bool learn() {
    const auto idle = call("GetIdletime", nullptr, "(t)");
    if (!idle) return false;
    guint64 ms = 0;
    g_variant_get(idle.get(), "(t)", &ms);
    idleWatch_ =
        watchId(call("AddIdleWatch",
                     g_variant_new("(t)", static_cast<guint64>(kMutterSettleTime.count())), "(u)"));
    activeWatch_ = watchId(call("AddUserActiveWatch", nullptr, "(u)"));
    if (!idleWatch_ || !activeWatch_) return false;
    idleSince_ = Clock::now() - std::chrono::milliseconds(ms);
    state_ = std::chrono::milliseconds(ms) < kMutterSettleTime ? State::Active : State::Idle;
    return true;
  }

  static void onWatchFired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    static_cast<Follower*>(self)->fired(id);
  }

  void fired(guint32 id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 0 || state_ == State::Unknown) return;
    if (id == activeWatch_) {  // the user is back; a user-active watch fires once
      activeWatch_ = 0;
      state_ = State::Active;
    } else if (id == idleWatch_) {  // the user stopped a few seconds ago
      idleSince_ = Clock::now() - kMutterSettleTime;
      state_ = State::Idle;
      // The next time the user is back, asked without waiting on the main loop.
      g_dbus_connection_call(bus_.get(), kName, kPath, kInterface, "AddUserActiveWatch", nullptr,
                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                             nullptr, onActiveWatchAdded, this);
    }
  }

  static void onActiveWatchAdded(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Follower*>(data);
    const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->activeWatch_ = watchId(reply);
    if (!self->activeWatch_) self->state_ = State::Unknown;  // asked afresh at the next read
  }

  // mutter restarted or went: what it told no longer holds.
  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, gpointer self) {
    auto* follower = static_cast<Follower*>(self);
    std::lock_guard<std::mutex> lock(follower->mutex_);
    follower->state_ = State::Unknown;
    follower->idleWatch_ = follower->activeWatch_ = 0;
  }

  std::mutex mutex_;
  GObjectPtr<GDBusConnection> bus_;
  State state_ = State::Unknown;
  Clock::time_point idleSince_;
  guint32 idleWatch_ = 0, activeWatch_ = 0;
};

}  // namespace

std::optional<std::chrono::milliseconds> mutterIdleTime() {
  static Follower* follower = new Follower;  // lives as long as the process and its signals
  return follower->idleTime();
}

}  // namespace platform
