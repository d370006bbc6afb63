// A child process with its standard output and standard error in two pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace platform {

class Task {
 public:
  // Why reading stopped. WaitFailed: waiting for the streams failed (poll() gave an error).
  enum class End { StreamsClosed, TimedOut, OutputTooLarge, ErrorTooLarge, WaitFailed };

  struct Limits {
    std::chrono::milliseconds timeout{10'000};
    size_t maxBytesPerStream = 16u << 20;
  };

  struct Output {
    std::string standardOutput;
    std::string standardError;
    End end = End::StreamsClosed;
    int error = 0;  // errno of the failed wait, for End::WaitFailed
  };

  // `arguments` excludes the program itself; the child sees launchPath as its argv[0].
  Task(std::string launchPath, std::vector<std::string> arguments);
  // Ends the child if it still runs and reaps it.
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts the child without a shell. Its environment, working directory and standard input
  // are this process's own; it inherits no descriptor but the two pipes. On failure `whyNot`
  // says why (for one log line) and nothing is left behind.
  bool launch(std::string& whyNot);

  // Reads both streams at once until both have closed, or until a limit is passed or the wait
  // fails; then the child is killed and reaped. A child that closed both streams is reaped when
  // it has ended already, else left to terminate(). Call once, after a successful launch.
  Output readToEnd(const Limits& limits);

  // Asks a running child to end (SIGTERM) and reaps it: a child that has not ended within a
  // short grace period is killed. Does nothing when no child runs. Safe from any thread.
  void terminate();

 private:
  // One round of the drain: waits for either stream and reads what is there. False once
  // reading must stop early, with `result.end` saying why.
  bool drainOnce(UniqueFd* streams[2], std::string* sinks[2], int timeoutMs, const Limits& limits,
                 Output& result);
  void killAndReap();
  void reapIfEnded();
  void reap();

  std::string launchPath_;
  std::vector<std::string> arguments_;
  std::mutex mutex_;  // guards pid_ and pidfd_ against terminate() from another thread
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd outFd_;
  UniqueFd errFd_;
};

}  // namespace platform
