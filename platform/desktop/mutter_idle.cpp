#include "platform/desktop/mutter_idle.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/glib/handles.h"

namespace platform {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr int kCallTimeoutMs = 250;
// After an exchange with the monitor fails, it is asked again only after this long, twice as
// long after each further failure, up to the longest; a new owner of its name is asked at once.
constexpr std::chrono::milliseconds kFirstRetryDelay = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kLongestRetryDelay = std::chrono::minutes(5);

using Clock = std::chrono::steady_clock;

// Everything below is touched with `mutex_` held, on the thread that reads the idle time: the
// monitor's signals and the answers to its calls wait in a context of the follower's own until
// the next read takes them in, in the order the bus delivered them. The main loop never waits
// for a read.
class Follower {
 public:
  std::optional<std::chrono::milliseconds> idleTime() {
    const std::lock_guard lock(mutex_);
    if (!bus_ && !connect()) return std::nullopt;
    takeInSignals();
    if (needsExchange() && Clock::now() >= retryAt_) exchange();
    if (needsExchange()) return std::nullopt;
    if (active_) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *lastInput_);
  }

 private:
  enum class Asked { IdleWatch, ActiveWatch, Idletime };

  struct PendingCall {
    Follower* follower;
    Asked asked;
    unsigned epoch;  // the monitor it was sent to: an answer from an earlier one is not taken
  };

  bool connect() {
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return false;
    g_main_context_push_thread_default(signals_);
    // The bus passes on only the owner's signals; a signal sent to this connection directly
    // passes any rule, and so each is also checked against the owner (onWatchFired).
    g_dbus_connection_signal_subscribe(bus_.get(), kName, kInterface, "WatchFired", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onWatchFired, this, nullptr);
    g_dbus_connection_signal_subscribe(bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", kName,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
    g_main_context_pop_thread_default(signals_);
    return true;
  }

  void takeInSignals() {
    while (g_main_context_iteration(signals_, FALSE)) {
    }
  }

  // What the watches tell is not enough: the idle time was never asked, the idle watch is not
  // set, or the user is away and no watch would tell the return.
  bool needsExchange() const { return !known_ || !idleWatch_ || (!active_ && !activeWatch_); }

  // Sets the watches that are missing and asks the idle time, all at once, and waits for the
  // answers (each at most kCallTimeoutMs). The idle time is asked last, so that any input after
  // the user-active watch was set shows either in the answer or as the watch's firing.
  void exchange() {
    const unsigned epoch = epoch_;
    failed_ = false;
    g_main_context_push_thread_default(signals_);
    if (!idleWatch_) {
      send(Asked::IdleWatch, "AddIdleWatch",
           g_variant_new("(t)", static_cast<guint64>(kMutterSettleTime.count())));
    }
    if (!activeWatch_) send(Asked::ActiveWatch, "AddUserActiveWatch", nullptr);
    send(Asked::Idletime, "GetIdletime", nullptr);
    g_main_context_pop_thread_default(signals_);
    while (pending_ > 0) g_main_context_iteration(signals_, TRUE);
    if (epoch != epoch_) return;  // another monitor came meanwhile: asked at the next read
    if (failed_) {
      retryAt_ = Clock::now() + retryDelay_;
      retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
    } else {
      retryDelay_ = kFirstRetryDelay;
    }
  }

  // To the monitor followed, or to whoever owns the name while none is.
  void send(Asked asked, const char* method, GVariant* parameters) {
    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(
        owner_.empty() ? kName : owner_.c_str(), kPath, kInterface, method));
    if (parameters) g_dbus_message_set_body(message.get(), parameters);
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    ++pending_;
    g_dbus_connection_send_message_with_reply(
        bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
        onReply, new PendingCall{this, asked, epoch_});
  }

  // A watch left with a monitor this follower no longer listens to; no answer is awaited.
  void removeWatch(const char* owner, guint32 id) {
    if (!id || !owner || !*owner) return;
    GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(owner, kPath, kInterface, "RemoveWatch"));
    g_dbus_message_set_body(message.get(), g_variant_new("(u)", id));
    g_dbus_message_set_flags(message.get(),
                             static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                            G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    g_dbus_connection_send_message(bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
  }

  static void onReply(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    const GObjectPtr<GDBusMessage> reply(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    Follower& self = *call->follower;
    --self.pending_;
    const bool answered =
        reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    GVariant* body = answered ? g_dbus_message_get_body(reply.get()) : nullptr;
    const char* sender = answered ? g_dbus_message_get_sender(reply.get()) : nullptr;
    const char* type = call->asked == Asked::Idletime ? "(t)" : "(u)";
    if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE(type))) {
      self.failed_ = true;
      return;
    }
    if (call->epoch != self.epoch_ || (!self.owner_.empty() && self.owner_ != sender)) {
      if (call->asked != Asked::Idletime) self.removeWatch(sender, watchId(body));
      self.failed_ = true;
      return;
    }
    self.owner_ = sender;
    switch (call->asked) {
      case Asked::IdleWatch:
        self.idleWatch_ = watchId(body);
        break;
      case Asked::ActiveWatch:
        self.activeWatch_ = watchId(body);
        break;
      case Asked::Idletime: {
        guint64 ms = 0;
        g_variant_get(body, "(t)", &ms);
        self.toldIdletime(std::chrono::milliseconds(ms));
        break;
      }
    }
  }

  static guint32 watchId(GVariant* body) {
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    return id;
  }

  void toldIdletime(std::chrono::milliseconds idle) {
    known_ = true;
    lastInput_ = Clock::now() - idle;
    active_ = idle < kMutterSettleTime;
    if (active_) idleFiredSinceInput_ = false;  // a firing before belonged to an earlier pause
  }

  static void onWatchFired(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
    auto& self = *static_cast<Follower*>(data);
    // Only the monitor's own, and none before it first answered.
    if (!sender || self.owner_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    self.fired(id);
  }

  void fired(guint32 id) {
    if (id == 0) return;
    if (id == idleWatch_) {
      // The user has been idle for at least the watch's interval, not exactly: mutter fires a
      // watch at once when it is set after the user has already been idle that long. The
      // earlier start stands unless input came between.
      const auto atTheLatest = Clock::now() - kMutterSettleTime;
      lastInput_ =
          !idleFiredSinceInput_ && lastInput_ ? std::min(*lastInput_, atTheLatest) : atTheLatest;
      active_ = false;
      idleFiredSinceInput_ = true;
    } else if (id == activeWatch_) {  // the user is back; mutter drops the watch as it fires
      activeWatch_ = 0;
      active_ = true;
      idleFiredSinceInput_ = false;
      lastInput_.reset();
    }
  }

  // Another monitor owns the name, or none does: what the last one told no longer holds.
  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* oldOwner = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &oldOwner, &newOwner);
    auto& self = *static_cast<Follower*>(data);
    if (!self.owner_.empty() && self.owner_ == newOwner) return;  // the one followed already
    if (!self.owner_.empty() && self.owner_ == oldOwner) {
      // It may live on without the name: its watches for this follower go with it.
      self.removeWatch(oldOwner, self.idleWatch_);
      self.removeWatch(oldOwner, self.activeWatch_);
    }
    self.forget();
  }

  void forget() {
    ++epoch_;
    owner_.clear();
    idleWatch_ = activeWatch_ = 0;
    known_ = active_ = idleFiredSinceInput_ = false;
    lastInput_.reset();
    retryAt_ = {};
    retryDelay_ = kFirstRetryDelay;
  }

  std::mutex mutex_;
  GObjectPtr<GDBusConnection> bus_;
  GMainContext* signals_ = g_main_context_new();  // lives as long as the follower
  std::string owner_;  // the unique name of the monitor that set the watches
  unsigned epoch_ = 0;
  guint32 idleWatch_ = 0, activeWatch_ = 0;  // 0: not set (an active watch: or fired)
  bool known_ = false;                       // the idle time was asked of this monitor
  bool active_ = false;                      // the user is at work: the idle time reads 0
  bool idleFiredSinceInput_ = false;
  std::optional<Clock::time_point> lastInput_;  // the start of the user's pause
  int pending_ = 0;
  bool failed_ = false;
  Clock::time_point retryAt_;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
};

}  // namespace

std::optional<std::chrono::milliseconds> mutterIdleTime() {
  static Follower* follower = new Follower;  // lives as long as the process and its signals
  return follower->idleTime();
}

}  // namespace platform
