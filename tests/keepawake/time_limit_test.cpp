// The timers of a hold's time limit, as the kernel shows them in /proc and as they act on a
// process that stops or never lets go.
#include "keepawake/time_limit.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace keepawake {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + ":");
  if (at == std::string::npos) return "";
  const size_t start = text.find_first_not_of(" \t", at + name.size() + 1);
  return text.substr(start, text.find('\n', start) - start);
}

// This process's POSIX timers, as (signal, clock) pairs.
std::set<std::pair<int, int>> posixTimers() {
  std::istringstream lines(contentOf("/proc/self/timers"));
  std::set<std::pair<int, int>> timers;
  int signal = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("signal: ", 0) == 0) signal = std::stoi(line.substr(8));
    if (line.rfind("ClockID: ", 0) == 0) timers.emplace(signal, std::stoi(line.substr(9)));
  }
  return timers;
}

TEST(KeepAwakeTimeLimit, TheDeadlineCountsSuspendedTimeAndTheKillDoesNot) {
  std::string whyNot;
  auto limit = TimeLimit::arm(3600, whyNot);
  ASSERT_TRUE(limit) << whyNot;
  const std::string info = contentOf("/proc/self/fdinfo/" + std::to_string(limit->descriptor()));
  EXPECT_EQ(field(info, "clockid"), std::to_string(CLOCK_BOOTTIME));
  EXPECT_EQ(field(info, "settime flags"), "01");  // absolute: the deadline, not a span
  const long long left = std::stoll(field(info, "it_value").substr(1));
  EXPECT_GE(left, 3590);
  EXPECT_LE(left, 3600);
  const std::set<std::pair<int, int>> expected = {{SIGCONT, CLOCK_BOOTTIME},
                                                  {SIGKILL, CLOCK_MONOTONIC}};
  EXPECT_EQ(posixTimers(), expected);
  limit.reset();
  EXPECT_TRUE(posixTimers().empty());
}

// Runs `holder` in a child of its own, which arms a limit of one second and stops itself;
// returns how the child ended.
template <typename Holder>
int endOfStoppedHolder(Holder holder) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::string whyNot;
    auto limit = TimeLimit::arm(1, whyNot);
    if (!limit) ::_exit(3);
    ::raise(SIGSTOP);
    ::_exit(holder(limit->descriptor()));
  }
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(status));
  ::waitpid(child, &status, 0);  // nobody here continues it
  return status;
}

TEST(KeepAwakeTimeLimit, AStoppedHolderIsWokenAtTheDeadlineToLetGo) {
  const int status = endOfStoppedHolder([](int descriptor) {
    pollfd due = {descriptor, POLLIN, 0};
    return ::poll(&due, 1, 1000) == 1 ? 0 : 4;  // woken, and the time is up
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(KeepAwakeTimeLimit, AHolderThatNeverLetsGoIsKilledAfterTheGrace) {
  const int status = endOfStoppedHolder([](int) {
    for (;;) ::pause();
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
}  // namespace keepawake
