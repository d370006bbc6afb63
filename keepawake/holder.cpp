#include "keepawake/holder.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "keepawake/options.h"

namespace keepawake {
namespace {

constexpr int kTimeoutMs = 10000;

std::string messageOf(GError* error) {
  std::string text = error ? error->message : "no answer";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool nameRuns(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
      nullptr, nullptr);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

Plan planForSession(GDBusConnection* session, bool display) {
  const bool gnome = nameRuns(session, "org.gnome.SessionManager");
  const bool screenSaver = !gnome && display && nameRuns(session, "org.freedesktop.ScreenSaver");
  return choosePlan(gnome, screenSaver, display);
}

Hold::Hold(GDBusConnection* session) : session_(G_DBUS_CONNECTION(g_object_ref(session))) {}

std::unique_ptr<Hold> Hold::take(GDBusConnection* session, const Plan& plan,
                                 const std::string& reason, std::string& whyNot) {
  std::unique_ptr<Hold> hold(new Hold(session));
  GError* error = nullptr;
  if (plan.gnomeSession) {
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.gnome.SessionManager", "/org/gnome/SessionManager",
        "org.gnome.SessionManager", "Inhibit",
        g_variant_new("(susu)", kApplicationName, 0u, reason.c_str(), plan.gnomeFlags),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (!reply) {
      whyNot = "the GNOME session manager refused to inhibit: " + messageOf(error);
      return nullptr;
    }
    g_variant_get(reply, "(u)", &hold->gnomeCookie_);
    g_variant_unref(reply);
    hold->gnome_ = true;
    return hold;
  }

  hold->system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!hold->system_) {
    whyNot = "no system bus, so no logind: " + messageOf(error);
    return nullptr;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      hold->system_, "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", plan.logindWhat.c_str(), kApplicationName, reason.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &fds, nullptr,
      &error);
  if (!reply) {
    whyNot = "logind refused the inhibitor lock: " + messageOf(error);
    return nullptr;
  }
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  g_variant_unref(reply);
  if (fds) {
    hold->logindFd_ = g_unix_fd_list_get(fds, handle, nullptr);
    g_object_unref(fds);
  }
  if (hold->logindFd_ < 0) {
    whyNot = "logind sent no lock descriptor";
    return nullptr;
  }
  if (plan.screenSaver) {
    reply = g_dbus_connection_call_sync(
        session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "Inhibit",
        g_variant_new("(ss)", kApplicationName, reason.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (!reply) {
      whyNot = "the screensaver refused to inhibit: " + messageOf(error);
      return nullptr;  // the lock taken goes with the hold
    }
    g_variant_get(reply, "(u)", &hold->screenSaverCookie_);
    g_variant_unref(reply);
    hold->screenSaver_ = true;
  }
  return hold;
}

Hold::~Hold() {
  if (gnome_) {
    GVariant* reply = g_dbus_connection_call_sync(
        session_, "org.gnome.SessionManager", "/org/gnome/SessionManager",
        "org.gnome.SessionManager", "Uninhibit", g_variant_new("(u)", gnomeCookie_), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  if (screenSaver_) {
    GVariant* reply = g_dbus_connection_call_sync(
        session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", screenSaverCookie_),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  if (logindFd_ >= 0) ::close(logindFd_);
  if (system_) g_object_unref(system_);
  g_object_unref(session_);
}

}  // namespace keepawake
