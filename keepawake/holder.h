// A hold on the desktop's inhibitor, over GDBus: taken whole or not at all, and let go when
// the holder is destroyed. A holder that dies leaves nothing behind either way: logind's lock
// lives on its descriptor, which the kernel closes, and the session manager and the
// screensaver drop what a connection took when it leaves the bus.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "keepawake/plan.h"

namespace keepawake {

class Hold {
 public:
  // Takes the inhibitors of `plan` with `reason`; nullptr, with `whyNot` said for a person,
  // when the desktop refuses one or a service is missing (and whatever was taken is let go).
  static std::unique_ptr<Hold> take(GDBusConnection* session, const Plan& plan,
                                    const std::string& reason, std::string& whyNot);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  explicit Hold(GDBusConnection* session);

  GDBusConnection* session_;
  GDBusConnection* system_ = nullptr;
  int logindFd_ = -1;
  uint32_t gnomeCookie_ = 0, screenSaverCookie_ = 0;
  bool gnome_ = false, screenSaver_ = false;
};

// Whether `name` has an owner on `bus` now.
bool nameRuns(GDBusConnection* bus, const char* name);

// The plan for this session: the services that run on it now.
Plan planForSession(GDBusConnection* session, bool display);

}  // namespace keepawake
