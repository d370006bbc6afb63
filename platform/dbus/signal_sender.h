// Signals written to a bus on the posting thread, over a connection of their own: GDBus would
// hand each one to its worker thread, a wake-up and a copy that cost a poster of one signal
// every few seconds more than writing it. What the socket does not take at once is written
// from the default main context as the socket drains, so a posting thread never waits on the
// bus.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dbus/bus_client.h"

namespace platform {

class SignalSender {
 public:
  // Makes the message of one signal for a serial; nothing when it cannot be made.
  using Message = std::function<std::optional<std::string>(uint32_t serial)>;

  SignalSender() = default;
  SignalSender(const SignalSender&) = delete;
  SignalSender& operator=(const SignalSender&) = delete;
  ~SignalSender();

  // Connects to the bus at `address` and waits up to `timeout` for it to accept the
  // connection; false when it does not.
  bool connect(const std::string& address, std::chrono::milliseconds timeout);
  // Sends the signal that `message` makes; false when it could not be made or the connection
  // has failed (the signal is not sent; the caller may send it another way).
  bool send(const Message& message);
  // Waits up to `timeout` for what waits to be written.
  void flush(std::chrono::milliseconds timeout);

 private:
  static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
  void watchWhileUnsent();  // with the lock held

  std::mutex mutex_;
  BusClient bus_;
  guint watch_ = 0;
};

}  // namespace platform
