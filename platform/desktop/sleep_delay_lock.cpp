#include "platform/desktop/sleep_delay_lock.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/desktop/bus_properties.h"
#include "platform/glib/handles.h"

namespace platform {
namespace {

// The error as logind or the bus named it, without GDBus's prefix.
std::string describe(GError* error) {
  if (!error) return "no answer";
  if (!g_dbus_error_is_remote_error(error)) return error->message;
  const GCharPtr name(g_dbus_error_get_remote_error(error));
  g_dbus_error_strip_remote_error(error);
  return std::string(name.get()) + ": " + error->message;
}

}  // namespace

bool SleepDelayLock::take(GDBusConnection* system, const std::string& who, const std::string& why,
                          std::chrono::milliseconds timeout, std::string& whyNot) {
  if (held()) return true;
  const int timeoutMs = CallDeadline(timeout).remainingMs();
  if (!system || timeoutMs == 0) {
    whyNot = system ? "no time to ask logind" : "no system bus";
    return false;
  }
  GUnixFDList* received = nullptr;
  GError* error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", who.c_str(), why.c_str(), "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &received, nullptr,
      &error));
  const GObjectPtr<GUnixFDList> fds(received);
  const GErrorPtr failure(error);
  if (!reply) {
    whyNot = "logind gave no lock: " + describe(error);
    return false;
  }
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  int count = 0;
  gint* stolen = fds ? g_unix_fd_list_steal_fds(fds.get(), &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    if (i == index) {
      fd_ = stolen[i];
    } else {
      close(stolen[i]);
    }
  }
  g_free(stolen);
  if (fd_ < 0) {
    whyNot = "logind's answer carried no descriptor";
    return false;
  }
  // A child started while the lock is held must not keep it past release().
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  return true;
}

void SleepDelayLock::release() {
  // Our end of logind's FIFO: closing it never blocks, and logind hears of it by itself.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace platform
