// A delay lock on sleep, taken of logind: the machine goes to sleep only once the lock is
// released (or logind's InhibitDelayMaxSec has passed), which leaves the holder time to read
// what it needs when PrepareForSleep(true) comes. An active local session takes one without
// being asked for a password.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace platform {

// The lock holds as long as the descriptor logind gave stays open; closing it releases the lock
// without a word to logind, so that release never waits on the bus.
class SleepDelayLock {
 public:
  SleepDelayLock() = default;
  ~SleepDelayLock() { release(); }
  SleepDelayLock(const SleepDelayLock&) = delete;
  SleepDelayLock& operator=(const SleepDelayLock&) = delete;

  // Takes the lock on `system`, waiting at most `timeout`; true at once when it is held
  // already. False, with `whyNot` told, when logind refuses or does not answer in time.
  bool take(GDBusConnection* system, const std::string& who, const std::string& why,
            std::chrono::milliseconds timeout, std::string& whyNot);
  // Closes the descriptor: at once, never blocking.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
