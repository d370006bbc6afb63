#include "platform/desktop/idle_time.h"

#include <glib.h>

#include <mutex>

#include "platform/base/xdg.h"
#include "platform/dbus/bus_client.h"
#include "platform/desktop/mutter_idle.h"

namespace platform {
namespace {

constexpr auto kCallTimeout = std::chrono::milliseconds(250);

struct IdleHint {
  std::optional<bool> idle;
  std::optional<uint64_t> sinceMonotonicUsec;
};

// A question asked ahead is answered from the socket for this long; an older answer is stale.
constexpr auto kAskedAheadKeptFor = std::chrono::seconds(1);

// The hint and its stamp, asked together of logind over a system bus connection of our own,
// kept from call to call and written and read on the calling thread: a poll asks it, and GDBus
// would hand the call and its reply across its worker thread, which costs more than the
// question. A connection that the bus closed (a restart of the system bus) is made anew, at
// once.
class IdleHintAsker {
 public:
  static IdleHintAsker& shared() {
    static IdleHintAsker asker;
    return asker;
  }

  void askAhead() {
    const std::lock_guard lock(mutex_);
    if (askedAt_ || !send()) return;
    bus_.pump();  // out now; the answer waits in the socket until it is read
  }

  IdleHint ask() {
    const std::lock_guard lock(mutex_);
    if (askedAt_ && std::chrono::steady_clock::now() - *askedAt_ > kAskedAheadKeptFor) {
      receive();  // stale: read and passed over
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = !bus_.connected();
      if (!askedAt_ && !send()) return {};
      const IdleHint hint = receive();
      if (hint.idle || fresh || bus_.connected()) return hint;
    }
    return {};
  }

 private:
  bool send() {
    if (!bus_.connected() && !bus_.connect(systemBusAddress())) return false;
    answer_ = {};
    const auto property = [](const char* name) {
      return MethodCall{"org.freedesktop.login1",
                        "/org/freedesktop/login1/session/auto",
                        "org.freedesktop.DBus.Properties",
                        "Get",
                        {"org.freedesktop.login1.Session", name}};
    };
    bus_.call(property("IdleHint"), "v", [this](const WireValue* reply) {
      if (const WireValue* value = propertyValue(reply, 'b')) {
        answer_.idle = value->unsignedNumber().value_or(0) != 0;
      }
    });
    bus_.call(property("IdleSinceHintMonotonic"), "v", [this](const WireValue* reply) {
      if (const WireValue* value = propertyValue(reply, 't')) {
        answer_.sinceMonotonicUsec = value->unsignedNumber();
      }
    });
    askedAt_ = std::chrono::steady_clock::now();
    return true;
  }

  IdleHint receive() {
    BusClient::runUntilAnswered({&bus_}, *askedAt_ + kCallTimeout);
    askedAt_.reset();
    return answer_;
  }

  std::mutex mutex_;
  BusClient bus_;
  IdleHint answer_;
  std::optional<std::chrono::steady_clock::time_point> askedAt_;  // a question in flight
};

}  // namespace

std::optional<std::chrono::milliseconds> sessionIdleTime() {
  if (currentDesktops().count("gnome")) return mutterIdleTime();  // followed through its watches
  // Asked on every call, over a session bus connection of our own written and read on the
  // calling thread, as logind's hint is; one that the bus closed is made anew, at once.
  static std::mutex mutex;
  static BusClient bus;
  const std::lock_guard lock(mutex);
  std::optional<uint64_t> ms;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !bus.connected();
    if (fresh && !bus.connect(sessionBusAddress())) return std::nullopt;
    bus.call({"org.freedesktop.ScreenSaver",
              "/org/freedesktop/ScreenSaver",
              "org.freedesktop.ScreenSaver",
              "GetSessionIdleTime",
              {}},
             "u", [&ms](const WireValue* reply) {
               if (reply && reply->list() && reply->list()->size() == 1) {
                 ms = reply->list()->front().unsignedNumber();
               }
             });
    BusClient::runUntilAnswered({&bus}, std::chrono::steady_clock::now() + kCallTimeout);
    if (ms || fresh || bus.connected()) break;
  }
  if (!ms || *ms == 0) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

void askIdleHintAhead() {
  IdleHintAsker::shared().askAhead();
}

std::optional<std::chrono::milliseconds> timeSinceIdleHint() {
  const IdleHint hint = IdleHintAsker::shared().ask();
  if (!hint.idle.value_or(false) || !hint.sinceMonotonicUsec) return std::nullopt;
  const auto sinceUsec = static_cast<gint64>(*hint.sinceMonotonicUsec);
  // GLib's monotonic clock is CLOCK_MONOTONIC in microseconds, as logind's stamp is.
  const gint64 nowUsec = g_get_monotonic_time();
  if (sinceUsec <= 0 || sinceUsec > nowUsec) return std::nullopt;
  return std::chrono::milliseconds((nowUsec - sinceUsec) / 1000);
}

}  // namespace platform
