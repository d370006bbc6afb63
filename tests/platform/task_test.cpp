#include "platform/base/task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <utility>

using namespace std::chrono_literals;
using platform::Task;

namespace {

Task::Output runShell(const std::string& script, Task::Limits limits = {}) {
  Task task("/bin/sh", {"-c", script});
  std::string whyNot;
  EXPECT_TRUE(task.launch(whyNot)) << whyNot;
  auto output = task.readToEnd(limits);
  task.terminate();
  return output;
}

// A signal's handler, for as long as it lives.
class HandlerWhile {
 public:
  HandlerWhile(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action = {};
    action.sa_handler = handler;
    ::sigaction(signal, &action, &before_);
  }
  ~HandlerWhile() { ::sigaction(signal_, &before_, nullptr); }
  HandlerWhile(const HandlerWhile&) = delete;
  HandlerWhile& operator=(const HandlerWhile&) = delete;

 private:
  int signal_;
  struct sigaction before_ = {};
};

bool noChildLeft() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(Task, DrainsBothStreamsAtOnce) {
  // Two MiB on each stream: reading one stream after the other would stall the child.
  const auto out = runShell(
      "head -c 2097152 /dev/zero | tr '\\0' o; head -c 2097152 /dev/zero | tr '\\0' e >&2; "
      "head -c 2097152 /dev/zero | tr '\\0' o");
  EXPECT_EQ(out.end, Task::End::StreamsClosed);
  EXPECT_EQ(out.standardOutput.size(), 4194304u);
  EXPECT_EQ(out.standardError.size(), 2097152u);
  EXPECT_TRUE(noChildLeft());
}

TEST(Task, InheritsNoDescriptorButThePipes) {
  // One that another thread opened without close-on-exec stays out too.
  const int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 0);
  const auto out = runShell("ls /proc/self/fd");
  ::close(open);
  // 0, 1, 2, and the descriptor ls reads the directory through.
  EXPECT_EQ(out.standardOutput, "0\n1\n2\n3\n");
}

TEST(Task, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
  // Ignored here (SIGPIPE for the bus, SIGINT and SIGTERM as a shell leaves a background job),
  // caught, and blocked.
  const HandlerWhile pipe(SIGPIPE, SIG_IGN), interrupt(SIGINT, SIG_IGN), end(SIGTERM, SIG_IGN),
      caught(SIGUSR1, [](int) {});
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const auto out = runShell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(out.standardOutput, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Task, PipesOnTheStandardDescriptorsGoWhereTheyBelong) {
  // A process started without 0, 1 and 2 gets them for the pipes, the other way round.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const auto out = runShell("echo out; echo err >&2");
        ::_exit(out.standardOutput == "out\n" && out.standardError == "err\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Task, LimitsEndTheChildAndSayWhich) {
  Task::Limits shortWait;
  shortWait.timeout = 200ms;
  const auto slow = runShell("echo started; exec sleep 30", shortWait);
  EXPECT_EQ(slow.end, Task::End::TimedOut);
  EXPECT_EQ(slow.standardOutput, "started\n");

  Task::Limits small;
  small.maxBytesPerStream = 1000;
  EXPECT_EQ(runShell("exec cat /dev/zero", small).end, Task::End::OutputTooLarge);
  EXPECT_EQ(runShell("exec cat /dev/zero >&2", small).end, Task::End::ErrorTooLarge);
  EXPECT_TRUE(noChildLeft());
}

TEST(Task, TerminateEndsAChildThatOutlivesItsStreamsAndReapsIt) {
  Task task("/bin/sh", {"-c", "exec >&- 2>&-; trap '' TERM; sleep 30"});
  std::string whyNot;
  ASSERT_TRUE(task.launch(whyNot));
  EXPECT_EQ(task.readToEnd({}).end, Task::End::StreamsClosed);
  task.terminate();  // ignores SIGTERM: killed after the grace period
  EXPECT_TRUE(noChildLeft());
  task.terminate();  // nothing left to end
}

TEST(Task, AProgramThatCannotStartSaysWhy) {
  for (const auto& [path, why] : {std::pair{"/nonexistent/ruby", "No such file or directory"},
                                  std::pair{"/dev/null", "Permission denied"}}) {
    Task task(path, {"x"});
    std::string whyNot;
    EXPECT_FALSE(task.launch(whyNot));
    EXPECT_EQ(whyNot, std::string("cannot start ") + path + ": " + why);
    task.terminate();
    EXPECT_TRUE(noChildLeft());
  }
}

TEST(Task, AFailedWaitEndsAndReapsTheChild) {
  // poll() fails (EINVAL) once it may watch fewer descriptors than it is given; the test runs
  // in a process of its own so the lowered limit goes with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Task task("/bin/sh", {"-c", "echo started; exec sleep 30"});
        std::string whyNot;
        if (!task.launch(whyNot)) std::_Exit(10);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 1;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(11);
        const auto out = task.readToEnd({});
        if (out.end != Task::End::WaitFailed || out.error != EINVAL) std::_Exit(12);
        std::_Exit(noChildLeft() ? 0 : 13);
      },
      ::testing::ExitedWithCode(0), "");
}
