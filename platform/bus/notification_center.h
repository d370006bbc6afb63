// Distributed notifications, carried as broadcast signals on the D-Bus session bus:
// path /qelo/DistributedNotificationCenter, interface qelo.DistributedNotificationCenter,
// member Notification, body (s name, s object, a{sv} userInfo); "" stands for no object.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dbus/signal_sender.h"
#include "platform/glib/handles.h"
#include "platform/values/plist_value.h"

namespace platform {

inline constexpr const char* kNotificationPath = "/qelo/DistributedNotificationCenter";
inline constexpr const char* kNotificationInterface = "qelo.DistributedNotificationCenter";
inline constexpr const char* kNotificationMember = "Notification";

class Notification {
 public:
  Notification(std::string name, std::string object, GVariant* userInfo);

  const std::string& name() const { return name_; }
  // Empty when the poster gave no object.
  const std::string& object() const { return object_; }
  // The payload, decoded on first use; nothing when it holds values that have no PlistValue.
  const std::optional<PlistDictionary>& userInfo() const;

 private:
  std::string name_;
  std::string object_;
  GVariantPtr rawUserInfo_;
  mutable std::optional<std::optional<PlistDictionary>> decoded_;
};

class DistributedNotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverToken = unsigned;

  // The center on the session bus. The bus is connected on first use, from the main thread.
  static DistributedNotificationCenter& defaultCenter();

  // A center on a connection of the caller's (tests).
  explicit DistributedNotificationCenter(GDBusConnection* connection);
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;
  ~DistributedNotificationCenter();

  bool isConnected() const { return connection_ != nullptr; }
  // Why there is no connection, for the one line the caller logs.
  const std::string& connectionError() const { return connectionError_; }

  // Broadcasts the notification. A signal on the bus is delivered to every observer at once,
  // so `deliverImmediately` needs no work of its own. Does nothing without a connection.
  void post(const std::string& name, const std::string& object, const PlistDictionary& userInfo,
            bool deliverImmediately);

  // Whether the bus can carry this notification: a message past the protocol's limits would
  // cost the poster its connection.
  static bool canCarry(const std::string& name, const std::string& object,
                       const PlistDictionary& userInfo);
  // The bytes this notification takes as a message, header included, or a little more: at
  // most `limit` is settled without building the message, beyond it the size is exact.
  static size_t messageSize(const std::string& name, const std::string& object,
                            const PlistDictionary& userInfo, size_t limit);

  // Observes notifications named exactly `name` (an arg0 match on the bus). `handler` runs on
  // the thread that called this (its thread-default main context): the main thread here.
  // Signals of any other body signature are ignored. On a message bus it returns once the bus
  // has the match rule (a round trip), so nothing posted after it is missed.
  ObserverToken addObserver(const std::string& name, Handler handler);
  void removeObserver(ObserverToken token);

  // Called on the main thread when the bus connection closes under the process.
  void setClosedHandler(std::function<void()> handler);

  // Waits up to `timeoutMs` for posted notifications to leave the process.
  void flush(int timeoutMs);

 private:
  DistributedNotificationCenter() = default;
  void attach(GDBusConnection* connection);
  static void onClosed(GDBusConnection*, gboolean, GError*, gpointer self);

  GObjectPtr<GDBusConnection> connection_;
  // The default center writes its notifications over a connection of its own, on the posting
  // thread; GDBus's connection carries them when that one cannot.
  std::unique_ptr<SignalSender> sender_;
  bool wantsSender_ = false;
  std::once_flag senderMade_;
  std::string connectionError_;
  std::function<void()> closedHandler_;
  gulong closedSignal_ = 0;
};

}  // namespace platform
