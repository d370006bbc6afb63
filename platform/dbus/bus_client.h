// A small D-Bus client on the calling thread: it connects to a bus over its Unix socket,
// authenticates, and sends every call of a round at once, without waiting for the replies in
// between; the replies are read as they come, on the calling thread. A connection serves one
// round after another, for a process that asks a few questions on every poll as for one that
// asks many once and exits. GDBus would cost a poll more than the questions do: its connection
// hands every call and reply across a worker thread, its messages take some 50,000 instructions
// each to write or read, and loading GIO alone is a good part of a short process's start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/dbus/bus_wire.h"

namespace platform {

class BusClient {
 public:
  // The reply's values (a struct of them), or nullptr when the call failed, the reply has
  // another signature than asked for, or none came in time.
  using ReplyHandler = std::function<void(const WireValue* body)>;
  // The same, with the unique name of the connection that answered ("" without an answer).
  using SenderReplyHandler = std::function<void(const WireValue* body, std::string_view sender)>;

  // Connects to the first address of `addresses` (D-Bus address syntax, unix:path= and
  // unix:abstract=) that accepts, and starts the handshake; false when none does. A client
  // that was connected before starts afresh.
  bool connect(const std::string& addresses);
  // Until the bus closes the connection, or it fails.
  bool connected() const { return static_cast<bool>(fd_); }

  // One owner for its socket: moved, never copied.
  BusClient() = default;
  BusClient(BusClient&&) = default;
  BusClient& operator=(BusClient&&) = default;
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Queues a call, written at once (so its texts need not outlive this), without auto-start (a
  // service that does not run is no answer), whose reply must have `signature` (any, when
  // nothing). The handler runs from `runUntilAnswered`, and may queue further calls.
  void call(const MethodCall& call, std::optional<std::string> signature, ReplyHandler handler);
  // The same, for a caller that must tell which connection answered: a well-known name may
  // pass from one owner to another between two calls.
  void callTellingSender(const MethodCall& call, std::optional<std::string> signature,
                         SenderReplyHandler handler);

  // The bus's id, from the handshake once it is answered ("" until then): a bus started anew,
  // even at the same address, has another, and so its unique names are others'.
  const std::string& busId() const { return busId_; }

  // A message of the caller's own making that wants no reply (a signal): `nextSerial` gives
  // its serial, and `send` writes it as far as the socket takes it now. `pump` writes what
  // still waits and reads what the bus sent (its answers to the handshake) without waiting;
  // false once the connection has failed.
  uint32_t nextSerial() { return nextSerial_++; }
  void send(std::string_view message);
  bool pump();
  bool hasUnsent() const { return !out_.empty(); }
  // The socket, to wait for it (-1 when not connected).
  int fd() const { return fd_ ? fd_.get() : -1; }

  // Reads and answers the calls of all `clients` until none is pending or `deadline` passes:
  // one round. Then every call still pending counts as unanswered, and so does every call that
  // a handler queues from there on (a fallback): each handler runs once, whatever happens.
  // The clients serve the next round as they stand (a reply that comes late is passed over).
  static void runUntilAnswered(const std::vector<BusClient*>& clients,
                               std::chrono::steady_clock::time_point deadline);

 private:
  struct Pending {
    std::optional<std::string> signature;
    ReplyHandler handler;
    SenderReplyHandler senderHandler;  // in place of `handler`, where set
    void answer(const WireValue* body, std::string_view sender) const {
      if (senderHandler) {
        senderHandler(body, body ? sender : std::string_view());
      } else {
        handler(body);
      }
    }
  };

  bool pending() const { return !pending_.empty(); }
  void queue(const MethodCall& call, Pending pending);
  static void gatherReplies(const std::vector<BusClient*>& clients,
                            std::chrono::steady_clock::time_point deadline);
  void flush();
  // Reads what the socket has; false when it has closed or failed.
  bool readAvailable();
  void dispatch();
  void fail();

  platform::UniqueFd fd_;
  bool authenticated_ = false;
  bool expired_ = false;  // past the deadline: a call is answered at once, as unanswered
  uint32_t nextSerial_ = 1;
  std::string out_;
  std::string in_;
  std::string busId_;
  std::map<uint32_t, Pending> pending_;
};

// The address of the system or the session bus, as D-Bus clients find it.
std::string systemBusAddress();
std::string sessionBusAddress();

}  // namespace platform
