// The running applications of the current user.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace platform {

class RunningApplication {
 public:
  RunningApplication(pid_t pid, UniqueFd pidfd, unsigned long long startTime,
                     std::optional<std::string> bundleIdentifier);
  RunningApplication(const RunningApplication&) = delete;
  RunningApplication& operator=(const RunningApplication&) = delete;

  pid_t processIdentifier() const { return pid_; }
  // Clock ticks from boot to the start of the process.
  unsigned long long startTime() const { return startTime_; }
  // The CFBundleIdentifier of the bundle whose executable (CFBundleExecutable) the process
  // runs; nothing for any other program, a helper that lies in a bundle included.
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }

  // Asks the application to quit in its normal way (SIGTERM), through the pidfd taken when the
  // list was made, so that a recycled pid is never signalled. Returns whether the request
  // could be sent; it does not wait for the application to quit. This process's own entry
  // takes Application::requestTermination instead, so it quits before it does more work.
  bool terminate() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  unsigned long long startTime_;
  std::optional<std::string> bundleIdentifier_;
};

class Workspace {
 public:
  // The processes whose real uid is this process's real uid, ordered by start time and then
  // pid; the order of two applications never changes from one call to the next.
  static std::vector<std::shared_ptr<RunningApplication>> runningApplications();
};

}  // namespace platform
