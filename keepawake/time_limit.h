// A hold's time limit, kept by the kernel rather than by the holder's main loop, so that a
// holder that is stopped or frozen cannot hold past it. At the deadline (on CLOCK_BOOTTIME, so
// that time suspended counts) the limit's descriptor turns readable, for the main loop to let
// go, and the kernel sends the process SIGCONT, which wakes a holder stopped by Ctrl-Z or
// SIGSTOP to do so. A holder that cannot run even then (a frozen cgroup, a debugger's stop) is
// killed kKillGrace later, and its death lets go as every holder's does.
#pragma once

#include <time.h>

#include <memory>
#include <string>

namespace keepawake {

class TimeLimit {
 public:
  // A limit of `seconds` from now; nullptr, with `whyNot`, when the kernel makes no timer.
  static std::unique_ptr<TimeLimit> arm(long long seconds, std::string& whyNot);
  // Disarms it: the holder has let go.
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // Readable from the deadline on (a timerfd; nothing needs to be read from it).
  int descriptor() const { return descriptor_; }

 private:
  TimeLimit() = default;

  // A POSIX timer that sends this process a signal once.
  struct SignalTimer {
    bool arm(clockid_t clock, int signal, int flags, const itimerspec& when);
    ~SignalTimer();
    timer_t id = {};
    bool made = false;
  };

  int descriptor_ = -1;
  SignalTimer wake_, kill_;
};

}  // namespace keepawake
