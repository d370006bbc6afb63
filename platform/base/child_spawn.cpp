#include "platform/base/child_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

// Tells the parent errno and ends the child.
[[noreturn]] void failChild(int errorPipe) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// What the child does between vfork and exec. It shares this process's memory and runs on
// the calling thread's stack while that thread waits, so it only makes system calls: no
// allocation, no lock, no return from spawnChild.
[[noreturn]] void runChild(const char* path, char* const argv[], int out, int err, int errorPipe) {
  const auto fail = [errorPipe] { failChild(errorPipe); };
  // A handler of this process's own would run in the child, in memory the child shares. The
  // handlers are the child's own copies, so it can reset them.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action = {};
    if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_DFL) continue;
    // A signal that this process ignores stays ignored in the child, but for SIGPIPE (ignored
    // here for the bus's sockets) and the two that end it, whoever started this process.
    if (action.sa_handler == SIG_IGN && signal != SIGPIPE && signal != SIGTERM &&
        signal != SIGINT) {
      continue;
    }
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
  }
  // A pipe may have been given 0, 1 or 2 (this process started without them): each moves up
  // first, so that neither is overwritten by the other nor left to close on exec.
  if (out <= STDERR_FILENO && (out = ::fcntl(out, F_DUPFD, STDERR_FILENO + 1)) < 0) fail();
  if (err <= STDERR_FILENO && (err = ::fcntl(err, F_DUPFD, STDERR_FILENO + 1)) < 0) fail();
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) fail();
  // Whatever another thread opened without close-on-exec stays out of the child too; the error
  // pipe closes as the program starts.
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = STDERR_FILENO + 1, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last;
         ++fd) {
      if (fd != errorPipe) ::close(fd);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  failChild(errorPipe);
}

}  // namespace

pid_t spawnChild(const char* path, char* const argv[], int out, int err, int& error) {
  // The child tells why it could not run the program through a pipe that closes as the
  // program starts: end of file means it runs.
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  const UniqueFd errorRead(errorPipe[0]);
  UniqueFd errorWrite(errorPipe[1]);
  // Every signal is held off until the child has reset its handlers, and in this thread until
  // the child has gone its way.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(path, argv, out, err, errorWrite.get());
  const int vforkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = vforkError;
    return -1;
  }
  errorWrite.reset();
  int childError = 0;
  ssize_t got;
  while ((got = ::read(errorRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  error = got == sizeof childError ? childError : EIO;
  return -1;
}

}  // namespace platform
