#include "platform/bus/notification_center.h"

#include "platform/bus/variant_mapping.h"
#include "platform/dbus/bus_client.h"
#include "platform/dbus/bus_size.h"
#include "platform/dbus/notification_message.h"

namespace platform {

Notification::Notification(std::string name, std::string object, GVariant* userInfo)
    : name_(std::move(name)), object_(std::move(object)), rawUserInfo_(g_variant_ref(userInfo)) {}

const std::optional<PlistDictionary>& Notification::userInfo() const {
  if (!decoded_) {
    auto value = fromVariant(rawUserInfo_.get());
    if (value && value->as<PlistDictionary>()) {
      decoded_.emplace(std::move(*value->as<PlistDictionary>()));  // megabytes, with many rows
    } else {
      decoded_.emplace(std::nullopt);
    }
  }
  return *decoded_;
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Never destroyed: callbacks of the bus may still reach it while the process exits.
  static DistributedNotificationCenter* center = [] {
    auto* made = new DistributedNotificationCenter;
    GError* raw = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (connection) {
      made->attach(connection);
      g_object_unref(connection);
      made->wantsSender_ = true;
    } else {
      made->connectionError_ = error ? error->message : "no session bus";
    }
    return made;
  }();
  return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(GDBusConnection* connection) {
  attach(connection);
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  if (connection_ && closedSignal_) g_signal_handler_disconnect(connection_.get(), closedSignal_);
}

void DistributedNotificationCenter::attach(GDBusConnection* connection) {
  connection_.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  // The owner of the process decides what a closed bus means; never exit behind its back.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  closedSignal_ = g_signal_connect(connection, "closed", G_CALLBACK(onClosed), this);
}

void DistributedNotificationCenter::onClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
  auto* center = static_cast<DistributedNotificationCenter*>(self);
  if (center->closedHandler_) center->closedHandler_();
}

void DistributedNotificationCenter::setClosedHandler(std::function<void()> handler) {
  closedHandler_ = std::move(handler);
}

namespace {

GVariantPtr notificationBody(const std::string& name, const std::string& object,
                             const PlistDictionary& userInfo) {
  GVariantPtr payload = toVariant(userInfo);
  return GVariantPtr(g_variant_ref_sink(g_variant_new(
      "(ss@a{sv})", busSafeString(name).c_str(), busSafeString(object).c_str(), payload.get())));
}

}  // namespace

namespace {

// A usual notification is a few kilobytes: a bound settles it without building the message.
// The two strings before the dictionary: lengths, NULs and padding stay below 32 bytes.
size_t messageSizeBound(const std::string& name, const std::string& object,
                        const PlistDictionary& userInfo) {
  return wireSizeBound(userInfo) + 3 * (name.size() + object.size()) + 32 + kBusHeaderAllowance;
}

}  // namespace

bool DistributedNotificationCenter::canCarry(const std::string& name, const std::string& object,
                                             const PlistDictionary& userInfo) {
  if (messageSizeBound(name, object, userInfo) <= kMaxBusArrayBytes) return true;
  return fitsInBusMessage(notificationBody(name, object, userInfo).get());
}

size_t DistributedNotificationCenter::messageSize(const std::string& name,
                                                  const std::string& object,
                                                  const PlistDictionary& userInfo, size_t limit) {
  const size_t bound = messageSizeBound(name, object, userInfo);
  if (bound <= limit) return bound;
  return wireSize(notificationBody(name, object, userInfo).get()).bytes + kBusHeaderAllowance;
}

void DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                         const PlistDictionary& userInfo, bool) {
  if (!connection_) return;
  // The sender's connection is made by the first post: a process that only listens (every
  // host) needs none, nor to wait for its handshake.
  std::call_once(senderMade_, [this] {
    if (!wantsSender_) return;
    auto sender = std::make_unique<SignalSender>();
    if (sender->connect(sessionBusAddress(), std::chrono::seconds(1))) sender_ = std::move(sender);
  });
  if (sender_ && sender_->send([&](uint32_t serial) {
        return notificationSignal(serial, kNotificationPath, kNotificationInterface,
                                  kNotificationMember, name, object, userInfo);
      })) {
    return;
  }
  const GVariantPtr body = notificationBody(name, object, userInfo);
  // Emitting only queues the message; a closed connection reports an error that the poster
  // has no use for (posting is fire-and-forget).
  g_dbus_connection_emit_signal(connection_.get(), nullptr, kNotificationPath,
                                kNotificationInterface, kNotificationMember, body.get(), nullptr);
}

namespace {

// How long adding an observer waits for the bus to confirm its match rule.
constexpr int kRuleTimeoutMs = 2000;

struct Subscription {
  DistributedNotificationCenter::Handler handler;
};

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"))) return;
  // Child by child: g_variant_get with "&s" would first copy the whole body, megabytes with
  // many rows, into one serialised block.
  const GVariantPtr name(g_variant_get_child_value(parameters, 0));
  const GVariantPtr object(g_variant_get_child_value(parameters, 1));
  const GVariantPtr userInfo(g_variant_get_child_value(parameters, 2));
  Notification notification(g_variant_get_string(name.get(), nullptr),
                            g_variant_get_string(object.get(), nullptr), userInfo.get());
  static_cast<Subscription*>(data)->handler(notification);
}

void freeSubscription(gpointer data) {
  delete static_cast<Subscription*>(data);
}

}  // namespace

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(
    const std::string& name, Handler handler) {
  if (!connection_) return 0;
  const ObserverToken token = g_dbus_connection_signal_subscribe(
      connection_.get(), nullptr, kNotificationInterface, kNotificationMember, kNotificationPath,
      name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new Subscription{std::move(handler)},
      freeSubscription);
  // The match rule goes to the bus without a reply. The bus answers a connection's calls in
  // order, so once it has answered this one the rule is in place: what anyone posts after this
  // returns reaches the handler (a host that posts at once must not be missed).
  if (g_dbus_connection_get_unique_name(connection_.get())) {
    const GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kRuleTimeoutMs, nullptr,
        nullptr));
  }
  return token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
  if (connection_ && token) g_dbus_connection_signal_unsubscribe(connection_.get(), token);
}

void DistributedNotificationCenter::flush(int timeoutMs) {
  if (sender_) sender_->flush(std::chrono::milliseconds(timeoutMs));
  if (!connection_) return;
  // A private context, so that nothing else of the main loop runs while we wait.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool done = false;
  g_dbus_connection_flush(
      connection_.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer flag) {
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        *static_cast<bool*>(flag) = true;
      },
      &done);
  const gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, FALSE);
    if (!done) g_usleep(1000);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace platform
