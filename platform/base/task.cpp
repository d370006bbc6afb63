#include "platform/base/task.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/base/child_spawn.h"

namespace platform {
namespace {

constexpr int kGraceMs = 1000;

int pidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void sendSignal(int pidfd, int signal) {
  syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Task::Task(std::string launchPath, std::vector<std::string> arguments)
    : launchPath_(std::move(launchPath)), arguments_(std::move(arguments)) {}

Task::~Task() {
  terminate();
}

bool Task::launch(std::string& whyNot) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    whyNot = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  UniqueFd outRead(out[0]), outWrite(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    whyNot = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  UniqueFd errRead(err[0]), errWrite(err[1]);

  std::vector<char*> argv;
  argv.push_back(launchPath_.data());
  for (auto& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int error = 0;
  const pid_t pid =
      spawnChild(launchPath_.c_str(), argv.data(), outWrite.get(), errWrite.get(), error);
  if (pid < 0) {
    whyNot = "cannot start " + launchPath_ + ": " + std::strerror(error);
    return false;
  }
  std::lock_guard lock(mutex_);
  pid_ = pid;
  pidfd_.reset(pidfdOpen(pid));
  outFd_ = std::move(outRead);
  errFd_ = std::move(errRead);
  return true;
}

Task::Output Task::readToEnd(const Limits& limits) {
  Output result;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.timeout;
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  UniqueFd* streams[2] = {&outFd_, &errFd_};
  while (outFd_ || errFd_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.end = End::TimedOut;
      break;
    }
    if (!drainOnce(streams, sinks, static_cast<int>(left), limits, result)) break;
  }
  outFd_.reset();
  errFd_.reset();
  if (result.end != End::StreamsClosed) {
    killAndReap();
  } else {
    reapIfEnded();  // most children end as their streams close: no signal is needed
  }
  return result;
}

bool Task::drainOnce(UniqueFd* streams[2], std::string* sinks[2], int timeoutMs,
                     const Limits& limits, Output& result) {
  char buffer[65536];
  pollfd p[2] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0}};
  const int n = ::poll(p, 2, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return true;
    result.end = End::WaitFailed;
    result.error = errno;
    return false;
  }
  for (int i = 0; i < 2 && n > 0; ++i) {
    if (!*streams[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(streams[i]->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      streams[i]->reset();  // closed
      continue;
    }
    sinks[i]->append(buffer, static_cast<size_t>(got));
    if (sinks[i]->size() > limits.maxBytesPerStream) {
      result.end = i == 0 ? End::OutputTooLarge : End::ErrorTooLarge;
      return false;
    }
  }
  return true;
}

void Task::killAndReap() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return;
  if (pidfd_) {
    sendSignal(pidfd_.get(), SIGKILL);
  } else {
    ::kill(pid_, SIGKILL);  // no pidfd: the pid cannot have been recycled, we have not reaped it
  }
  reap();
}

void Task::reapIfEnded() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == pid_) {
    pid_ = -1;
    pidfd_.reset();
  }
}

void Task::terminate() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return;
  if (pidfd_) {
    sendSignal(pidfd_.get(), SIGTERM);
    if (!waitReadable(pidfd_.get(), kGraceMs)) sendSignal(pidfd_.get(), SIGKILL);
  } else {
    ::kill(pid_, SIGKILL);  // no pidfd: the pid cannot have been recycled, we have not reaped it
  }
  reap();
}

void Task::reap() {
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  pidfd_.reset();
}

}  // namespace platform
