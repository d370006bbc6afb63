// The lid as logind tells it. logind has no property that tells whether the machine has a lid
// switch at all: without one, LidClosed reads false, as an open lid does.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/glib/handles.h"

namespace platform {

// logind's LidClosed now, asked on `system`; nothing when logind does not answer within
// `timeout`.
std::optional<bool> lidClosed(GDBusConnection* system, std::chrono::milliseconds timeout);

// Calls `changed(closed)` each time logind's PropertiesChanged tells of LidClosed: with its
// value, or as invalidated, when the value is asked again and told once it comes. Callbacks run
// on the thread-default main context of the thread that made the watch, which must also destroy
// it; none comes after that.
//
// logind signals LidClosed from systemd 256 on (with the value); an older one never does, and
// the watch then hears nothing: read lidClosed() at the moments that matter.
class LidWatch {
 public:
  LidWatch(GDBusConnection* system, std::function<void(bool closed)> changed);
  ~LidWatch();
  LidWatch(const LidWatch&) = delete;
  LidWatch& operator=(const LidWatch&) = delete;

  // Asks LidClosed now and tells the answer as a change when it comes, never blocking: for a
  // logind that does not signal it, at the moments that matter.
  void ask();
  // Whether logind has told a change of LidClosed: then it tells each, and asking is not needed.
  bool signalled() const { return signalled_; }

 private:
  static void onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer self);
  static void onAnswer(GObject* connection, GAsyncResult* result, gpointer self);

  GObjectPtr<GDBusConnection> system_;
  std::function<void(bool closed)> changed_;
  GMainContext* context_;
  // Cancelled when the watch goes, so that an answer still on its way never reaches it.
  GObjectPtr<GCancellable> cancellable_;
  guint subscription_ = 0;
  bool signalled_ = false;
};

}  // namespace platform
