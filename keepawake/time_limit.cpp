#include "keepawake/time_limit.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "keepawake/deadline.h"

namespace keepawake {
namespace {

itimerspec once(std::chrono::nanoseconds when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  itimerspec timer = {};
  timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
  timer.it_value.tv_nsec = static_cast<long>((when - seconds).count());
  return timer;
}

std::string failed(const char* what) {
  return std::string("no timer for the time limit (") + what + ": " + std::strerror(errno) + ")";
}

}  // namespace

bool TimeLimit::SignalTimer::arm(clockid_t clock, int signal, int flags, const itimerspec& when) {
  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal;
  if (::timer_create(clock, &event, &id) != 0) return false;
  made = true;
  return ::timer_settime(id, flags, &when, nullptr) == 0;
}

TimeLimit::SignalTimer::~SignalTimer() {
  if (made) ::timer_delete(id);
}

std::unique_ptr<TimeLimit> TimeLimit::arm(long long seconds, std::string& whyNot) {
  const LimitTimes times = limitTimes(clocksNow(), seconds);
  const itimerspec deadline = once(times.deadline);
  std::unique_ptr<TimeLimit> limit(new TimeLimit);
  limit->descriptor_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (limit->descriptor_ < 0 ||
      ::timerfd_settime(limit->descriptor_, TFD_TIMER_ABSTIME, &deadline, nullptr) != 0) {
    whyNot = failed("timerfd");
    return nullptr;
  }
  if (!limit->wake_.arm(CLOCK_BOOTTIME, SIGCONT, TIMER_ABSTIME, deadline)) {
    whyNot = failed("SIGCONT at the deadline");
    return nullptr;
  }
  if (!limit->kill_.arm(CLOCK_MONOTONIC, SIGKILL, TIMER_ABSTIME, once(times.kill))) {
    whyNot = failed("SIGKILL after the deadline");
    return nullptr;
  }
  return limit;
}

TimeLimit::~TimeLimit() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace keepawake
