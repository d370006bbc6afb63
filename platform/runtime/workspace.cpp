#include "platform/runtime/workspace.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/base/dir_ptr.h"
#include "platform/runtime/application.h"
#include "platform/runtime/bundle.h"

namespace platform {
namespace {

// Field 22 of /proc/<pid>/stat: clock ticks from boot to the start of the process.
std::optional<unsigned long long> startTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const size_t close = line.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22; ++i) fields >> field;  // fields 3..21
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

std::optional<uid_t> realUidOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      uid_t real = 0;
      if (fields >> real) return real;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> executableOf(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

RunningApplication::RunningApplication(pid_t pid, UniqueFd pidfd, unsigned long long startTime,
                                       std::optional<std::string> bundleIdentifier)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      startTime_(startTime),
      bundleIdentifier_(std::move(bundleIdentifier)) {}

bool RunningApplication::terminate() const {
  // This process's own request is the application's to act on, before it does any more work.
  if (pid_ == ::getpid()) {
    Application::shared().requestTermination();
    return true;
  }
  if (!pidfd_) return false;
  return syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGTERM, nullptr, 0) == 0;
}

std::vector<std::shared_ptr<RunningApplication>> Workspace::runningApplications() {
  std::vector<std::shared_ptr<RunningApplication>> applications;
  const uid_t me = getuid();
  const DirPtr proc(::opendir("/proc"));
  if (!proc) return applications;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || number <= 0) continue;
    const auto pid = static_cast<pid_t>(number);
    if (realUidOf(pid) != me) continue;
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) continue;  // gone already
    // Read what identifies the process only after the pidfd holds it, and check that the pid
    // still names the same process (same start time, same owner) once it is held.
    const auto startTime = startTimeOf(pid);
    const auto executable = executableOf(pid);
    if (!startTime || realUidOf(pid) != me) continue;
    std::optional<std::string> identifier;
    if (executable) {
      // Only the bundle's own executable is the application; a helper program that lies
      // beside it in the bundle is not a copy of it.
      const auto bundle = Bundle::containingExecutable(*executable);
      const std::string name = executable->substr(executable->rfind('/') + 1);
      if (bundle && bundle->infoString("CFBundleExecutable") == name) {
        identifier = bundle->bundleIdentifier();
      }
    }
    applications.push_back(std::make_shared<RunningApplication>(pid, std::move(pidfd), *startTime,
                                                                std::move(identifier)));
  }
  std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
    if (a->startTime() != b->startTime()) return a->startTime() < b->startTime();
    return a->processIdentifier() < b->processIdentifier();
  });
  return applications;
}

}  // namespace platform
