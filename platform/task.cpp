#include "platform/task.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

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

struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Task::Task(std::string launchPath, std::vector<std::string> arguments)
    : launchPath_(std::move(launchPath)), arguments_(std::move(arguments)) {}

Task::~Task() {
  terminate();
  closeReadEnds();
}

bool Task::launch(std::string& whyNot) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    whyNot = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    whyNot = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(out[0]), ::close(out[1]);
    return false;
  }

  SpawnAttributes spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err[1], STDERR_FILENO);
  // Whatever another thread opened without close-on-exec stays out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
  // The child starts with default signal handling and nothing blocked (this process ignores
  // SIGPIPE).
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  posix_spawnattr_setsigmask(&spawn.attributes, &empty);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(launchPath_.data());
  for (auto& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, launchPath_.c_str(), &spawn.actions, &spawn.attributes,
                             argv.data(), environ);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    whyNot = "cannot start " + launchPath_ + ": " + std::strerror(rc);
    ::close(out[0]), ::close(err[0]);
    return false;
  }
  std::lock_guard lock(mutex_);
  pid_ = pid;
  pidfd_ = pidfdOpen(pid);
  outFd_ = out[0];
  errFd_ = err[0];
  return true;
}

Task::Output Task::readToEnd(const Limits& limits) {
  Output result;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.timeout;
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int fds[2] = {outFd_, errFd_};
  char buffer[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.end = End::TimedOut;
      break;
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    const int n = ::poll(p, 2, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i] = -1;  // closed; the descriptor itself is closed below
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(got));
      if (sinks[i]->size() > limits.maxBytesPerStream) {
        result.end = i == 0 ? End::OutputTooLarge : End::ErrorTooLarge;
        fds[0] = fds[1] = -1;
      }
    }
  }
  if (result.end != End::StreamsClosed) {
    std::lock_guard lock(mutex_);
    if (pidfd_ >= 0) sendSignal(pidfd_, SIGKILL);
  }
  closeReadEnds();
  return result;
}

void Task::terminate() {
  std::lock_guard lock(mutex_);
  if (pid_ < 0) return;
  if (pidfd_ >= 0) {
    sendSignal(pidfd_, SIGTERM);
    if (!waitReadable(pidfd_, kGraceMs)) sendSignal(pidfd_, SIGKILL);
  } else {
    ::kill(pid_, SIGKILL);  // no pidfd: the pid cannot have been recycled, we have not reaped it
  }
  reap();
}

void Task::reap() {
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

void Task::closeReadEnds() {
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  outFd_ = errFd_ = -1;
}

}  // namespace platform
