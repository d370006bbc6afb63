// Desktop notifications (org.freedesktop.Notifications on the session bus): sent, and their
// actions and closes heard from the server that showed them alone. Nothing here starts a
// server: where none runs, nothing is sent and nothing waits for one.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DesktopNotification {
  std::string appName, icon;
  std::string summary;  // plain text, as every server takes it
  // Plain text, its lines apart by "\n": markup-escaped for a server that reads markup in bodies
  // ("body-markup"), and made printable for every server.
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;  // each key, and its label
  std::uint32_t replaces = 0;   // the id of one it takes the place of; 0 for none
  std::int32_t timeoutMs = -1;  // -1: as long as the server likes
};

class DesktopNotifier {
 public:
  // Sends on `bus` (kept); its answers and signals come on the thread-default main context of
  // the thread that made it, which must also destroy it. None comes after that.
  explicit DesktopNotifier(GDBusConnection* bus);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Whether a server owns the name now, as the bus tells it (it never starts one for that).
  bool serverRuns() const;

  // The server's answer to a notification: its id, or nothing where it refused or went away.
  using Sent = std::function<void(std::optional<std::uint32_t> id)>;
  // Sends `notification` to the server that runs now, without waiting for its answer (which
  // `sent` gets, once): false, with nothing sent, where none runs.
  bool send(const DesktopNotification& notification, Sent sent = {});

  // A press on an action of a notification that this notifier sent, and its close (with the
  // server's reason: 1 expired, 2 dismissed, 3 closed by a call, 4 other), each heard only from
  // the server that showed it.
  void onAction(std::function<void(std::uint32_t id, const std::string& key)> action);
  void onClosed(std::function<void(std::uint32_t id, std::uint32_t reason)> closed);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
