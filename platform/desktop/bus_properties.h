// Properties asked of a service over GDBus, all the questions of one reading bound by a single
// deadline: a service that hangs costs its caller no more than the time it allowed.
#pragma once

#include <gio/gio.h>

#include <chrono>

#include "platform/glib/handles.h"

namespace platform {

// When the caller stops waiting, counted from the moment it is made.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout)
      : end_(std::chrono::steady_clock::now() + timeout) {}
  // What is left, in the milliseconds GDBus takes as a call's timeout; 0 once it has passed.
  int remainingMs() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// One property's value, out of its variant; nothing when the service does not answer before
// the deadline, answers with an error, or the value is not of `type`.
GVariantPtr askProperty(GDBusConnection* bus, const char* service, const char* path,
                        const char* interface, const char* name, const GVariantType* type,
                        const CallDeadline& deadline);

// All the properties of `interface`, an a{sv}; nothing as for askProperty().
GVariantPtr askAllProperties(GDBusConnection* bus, const char* service, const char* path,
                             const char* interface, const CallDeadline& deadline);

}  // namespace platform
