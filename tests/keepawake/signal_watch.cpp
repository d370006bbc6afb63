#include "tests/keepawake/signal_watch.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> toChildren{0}, toOthers{0};

}  // namespace

extern "C" int kill(pid_t pid, int signal) {
  const int saved = errno;
  siginfo_t info = {};
  // WNOWAIT: asks without reaping; a child that runs or is a zombie answers, any other pid not.
  const bool child = pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                         WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
  if (pid > 0) ++(child ? toChildren : toOthers);
  errno = saved;
  return static_cast<int>(::syscall(SYS_kill, pid, signal));
}

namespace keepawake_test {

SignalsSent signalsSent() {
  return {toChildren.load(), toOthers.load()};
}

void forgetSignalsSent() {
  toChildren = 0;
  toOthers = 0;
}

}  // namespace keepawake_test
