/*
 * Turns logind's PrepareForSleep signal into a pair of recorder calls around a sleep, with
 * readings from both sides of it. goingToSleep() keeps its readings in members and gives up the
 * delay lock; wokeUp() compares them with fresh ones, empties them and takes a new lock for the
 * next sleep. Lid changes in between reach the recorder through the LidWatch callback.
 */
#include "history/commands/sleep_watch.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "history/wake.h"
#include "platform/desktop/battery.h"
#include "status/status.h"

namespace host {
namespace {

using std::chrono::milliseconds;

// Each read before a sleep is bounded, so that the lock goes well within logind's wait for it.
constexpr milliseconds kBatteryTimeout{250};
constexpr milliseconds kLidTimeout{150};
constexpr milliseconds kLockTimeout{1000};

std::optional<history::Battery> batteryOf(const std::optional<platform::BatteryState>& state) {
  if (!state) return std::nullopt;
  return history::Battery{state->percent, state->energyWh};
}

}  // namespace

SleepWatch::SleepWatch(GDBusConnection* system, history::Recorder& recorder)
    : system_(G_DBUS_CONNECTION(g_object_ref(system))),
      recorder_(recorder),
      lid_(system, [this](bool closed) { recorder_.lid(closed, momentNow().wall); }) {
  subscription_ = g_dbus_connection_signal_subscribe(
      system_.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep, this,
      nullptr);
  lid_.ask();
  takeLock();
}

SleepWatch::~SleepWatch() {
  // The handler was given a bare `this`, so the subscription must end with the object; system_
  // still holds the connection here.
  g_dbus_connection_signal_unsubscribe(system_.get(), subscription_);
}

std::optional<history::Battery> SleepWatch::battery() const {
  return batteryOf(platform::readBattery(system_.get(), kBatteryTimeout));
}

void SleepWatch::takeLock() {
  std::string whyNot;
  if (!lock_.take(system_.get(), kSleepLockWho, kSleepLockWhy, kLockTimeout, whyNot)) {
    // Without it the sleep is still recorded; what is read before it may come too late.
    std::fprintf(stderr, "lumox-host: no sleep delay lock: %s\n", whyNot.c_str());
  }
}

void SleepWatch::onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  auto* watch = static_cast<SleepWatch*>(self);
  if (sleeping) {
    watch->goingToSleep();
  } else {
    watch->wokeUp();
  }
}

void SleepWatch::goingToSleep() {
  // Taken before the reads, which may wait, so that the record has the moment the signal came.
  const std::int64_t wall = momentNow().wall;
  sourcesBefore_ = platform::readWakeupSources();
  statsBefore_ = platform::readSuspendStats();
  lidBefore_ = platform::lidClosed(system_.get(), kLidTimeout);
  const auto battery = this->battery();
  // Let go before anything that may wait on the disk: the machine sleeps once all locks are gone.
  lock_.release();
  // The lid goes in ahead of the sleep and, in wokeUp(), after the wake, so that its closing and
  // opening enclose the sleep.
  if (lidBefore_) recorder_.lid(*lidBefore_, wall);
  recorder_.prepareForSleep(true, wall, {}, battery);
}

void SleepWatch::wokeUp() {
  const std::int64_t wall = momentNow().wall;
  const auto sources = platform::readWakeupSources();
  const auto stats = platform::readSuspendStats();
  const auto lidNow = platform::lidClosed(system_.get(), kLidTimeout);
  history::Tracker::Waking waking;
  // A fail count that rose, say from 3 to 4, means the suspend was given up, so no wake cause is
  // looked for. Without a count from both sides it is taken as a sleep that happened.
  if (statsBefore_ && stats && statsBefore_->fail && stats->fail &&
      *stats->fail > *statsBefore_->fail) {
    waking.failed = history::FailedSuspend{0, stats->lastFailedDev, stats->lastFailedStep,
                                           stats->lastFailedErrno && *stats->lastFailedErrno != 0
                                               ? stats->lastFailedErrno
                                               : std::nullopt};
  } else {
    // An unknown lid state equals neither true nor false, so only a lid seen closed before and
    // open now counts as opened.
    waking.wake =
        history::wakeAcross(sourcesBefore_, sources, lidBefore_ == true && lidNow == false);
  }
  recorder_.prepareForSleep(false, wall, waking, battery());
  if (lidNow) recorder_.lid(*lidNow, wall);
  // Emptied so that a wake signal with no sleep signal before it is not compared with an older
  // sleep's readings.
  sourcesBefore_.clear();
  statsBefore_.reset();
  lidBefore_.reset();
  takeLock();
}

}  // namespace host
