#include "platform/dbus/signal_sender.h"

#include <glib-unix.h>
#include <poll.h>

#include <cerrno>

namespace platform {

SignalSender::~SignalSender() {
  if (watch_) g_source_remove(watch_);
}

bool SignalSender::connect(const std::string& address, std::chrono::milliseconds timeout) {
  const std::lock_guard lock(mutex_);
  if (address.empty() || !bus_.connect(address)) return false;
  // The handshake and Hello are answered before the first signal counts as sent: a bus that
  // refuses us is known here, while the caller can still choose another way.
  BusClient::runUntilAnswered({&bus_}, std::chrono::steady_clock::now() + timeout);
  return bus_.connected() && !bus_.hasUnsent();
}

bool SignalSender::send(const Message& message) {
  const std::lock_guard lock(mutex_);
  if (!bus_.connected()) return false;
  const auto bytes = message(bus_.nextSerial());
  if (!bytes) return false;
  bus_.send(*bytes);
  if (!bus_.connected()) return false;  // the write failed: not sent
  // What the bus sent us (its answers to the handshake) is read and passed over; a connection
  // that closes now had the signal written already, or lost it with its bus.
  if (bus_.pump()) watchWhileUnsent();
  return true;
}

void SignalSender::watchWhileUnsent() {
  if (bus_.hasUnsent() && !watch_) {
    watch_ = g_unix_fd_add(bus_.fd(), G_IO_OUT, onWritable, this);
  }
}

gboolean SignalSender::onWritable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<SignalSender*>(data);
  const std::lock_guard lock(self->mutex_);
  if (self->bus_.pump() && self->bus_.hasUnsent()) return G_SOURCE_CONTINUE;
  self->watch_ = 0;
  return G_SOURCE_REMOVE;
}

void SignalSender::flush(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::lock_guard lock(mutex_);
  while (bus_.connected() && bus_.hasUnsent()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd writable{bus_.fd(), POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (!bus_.pump()) break;
  }
}

}  // namespace platform
