// A small D-Bus client for one process that asks many questions once and exits: it connects
// to a bus over its Unix socket, authenticates, and sends every call at once, without waiting
// for the replies in between; the replies are read as they come, on the calling thread.
// Messages are GDBus's own (GDBusMessage); only the connection is this file's, because
// GDBusConnection hands every reply across its worker thread, which costs far more CPU than
// the call itself when a poll asks a hundred small questions.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace collector {

class BusClient {
 public:
  // The reply's body (never nullptr for a reply, an empty tuple when it has none), or nullptr
  // when the call failed, the reply has another type than asked for, or none came in time.
  using ReplyHandler = std::function<void(GVariant* body)>;

  // Connects to the first address of `addresses` (D-Bus address syntax, unix:path= and
  // unix:abstract=) that accepts, and starts the handshake; false when none does.
  bool connect(const std::string& addresses);
  ~BusClient();

  // Queues a call (without auto-start: a service that does not run is no answer). The
  // handler runs from `runUntilAnswered`, and may queue further calls.
  void call(const char* service, const char* path, const char* interface, const char* method,
            GVariant* parameters, const GVariantType* replyType, ReplyHandler handler);

  // Reads and answers the calls of all `clients` until none is pending or `deadline` passes.
  static void runUntilAnswered(const std::vector<BusClient*>& clients,
                               std::chrono::steady_clock::time_point deadline);

 private:
  struct Pending {
    const GVariantType* replyType;
    ReplyHandler handler;
  };

  bool pending() const { return !pending_.empty(); }
  void flush();
  // Reads what the socket has; false when it has closed or failed.
  bool readAvailable();
  void dispatch();
  void fail();

  int fd_ = -1;
  bool authenticated_ = false;
  uint32_t nextSerial_ = 1;
  std::string out_;
  std::string in_;
  std::map<uint32_t, Pending> pending_;
};

// The address of the system or the session bus, as D-Bus clients find it.
std::string systemBusAddress();
std::string sessionBusAddress();

}  // namespace collector
