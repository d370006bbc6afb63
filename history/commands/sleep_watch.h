// The recorder's watch on the machine's sleeps and lid: logind's PrepareForSleep and LidClosed,
// the battery, and the kernel's wakeup counts and suspend statistics read on either side of each
// sleep. A delay lock lets the reads happen before the machine sleeps, and is let go right
// after them: it never holds a sleep up for longer than the reads' own bounds.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <vector>

#include "history/recorder.h"
#include "platform/desktop/lid.h"
#include "platform/desktop/sleep_delay_lock.h"
#include "platform/desktop/suspend_stats.h"
#include "platform/desktop/wakeup_sources.h"
#include "platform/glib/handles.h"

namespace host {

// The delay lock's words, as logind lists it (no view shows a delay lock as a holder).
inline constexpr const char* kSleepLockWho = "Lumox";
inline constexpr const char* kSleepLockWhy = "notes the battery and the wake counts before a sleep";

class SleepWatch {
 public:
  // Follows `system` (which it keeps) for `recorder`, which must outlive it.
  SleepWatch(GDBusConnection* system, history::Recorder& recorder);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // A poll came: the lid is asked again, as long as logind has not shown that it signals it
  // (systemd before 256 never does).
  void polled() {
    if (!lid_.signalled()) lid_.ask();
  }

  // The battery now, within a quarter of a second; nothing where there is none.
  std::optional<history::Battery> battery() const;

 private:
  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self);
  void goingToSleep();
  void wokeUp();
  void takeLock();

  platform::GObjectPtr<GDBusConnection> system_;
  history::Recorder& recorder_;
  platform::SleepDelayLock lock_;
  platform::LidWatch lid_;
  guint subscription_ = 0;
  // Read as it went to sleep.
  std::vector<platform::WakeupSource> sourcesBefore_;
  std::optional<platform::SuspendStats> statsBefore_;
  std::optional<bool> lidBefore_;
};

}  // namespace host
