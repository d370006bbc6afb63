// The hosts' children, Keep awake's and the recorder, are signalled while they are children to
// signal, and never once GLib has reaped them, when their number may be another process's.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "children/keep_awake_child.h"
#include "children/recorder_child.h"
#include "tests/keepawake/signal_watch.h"

namespace {

using keepawake_test::forgetSignalsSent;
using keepawake_test::signalsSent;

// A program that runs `body` in sh, in a folder of its own, which is also the configuration
// folder (so that no no-history file of the user's turns the recorder off).
class Program {
 public:
  explicit Program(const std::string& body)
      : folder_(g_dir_make_tmp("lumox-child-XXXXXX", nullptr)) {
    path_ = std::string(folder_) + "/program";
    std::ofstream(path_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path_.c_str(), 0755);
    g_setenv("XDG_CONFIG_HOME", folder_, TRUE);
  }
  ~Program() {
    ::unlink(path_.c_str());
    ::rmdir(folder_);
    g_free(folder_);
  }
  const std::string& path() const { return path_; }

 private:
  gchar* folder_;
  std::string path_;
};

// Whether a child of this process still runs (or is stopped); one that has ended counts as run
// whether GLib has reaped it yet or not.
bool aChildRuns() {
  siginfo_t info = {};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool aChildIsLeft() {
  siginfo_t info = {};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Without turning the main loop: GLib's worker may reap meanwhile, the main loop has heard of
// nothing yet.
void untilNoChildRuns() {
  for (int i = 0; i < 4000 && aChildRuns(); ++i) g_usleep(5000);
  ASSERT_FALSE(aChildRuns());
}

void turnUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  ASSERT_TRUE(done());
}

// `end` on the main loop's next turn, before any source made after this one: before the loop
// has dispatched anything of the child's, even when GLib has reaped it already.
void onNextTurn(std::function<void()>& end) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &end, nullptr);
}

struct Case {
  const char* what;
  const char* body;
  bool endsAtOnce;
};

const Case kCases[] = {
    {"it runs when it is ended", "exec sleep 600", false},
    {"it has ended, and its end is not heard yet", "exit 0", true},
};

TEST(KeepAwakeChildren, AKeepAwakeChildIsSignalledOnlyWhileItIsOneToSignal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Program program(c.body);
    host::KeepAwakeChild child(program.path(), {});
    bool ended = false;
    std::function<void()> end = [&] {
      child.stop();
      ended = true;
    };
    onNextTurn(end);
    forgetSignalsSent();
    std::string whyNot;
    ASSERT_TRUE(child.start(std::nullopt, false, whyNot)) << whyNot;
    if (c.endsAtOnce) untilNoChildRuns();
    turnUntil([&] { return ended && !aChildIsLeft(); });
    EXPECT_EQ(signalsSent().toOthers, 0);
    if (!c.endsAtOnce) {
      EXPECT_EQ(signalsSent().toChildren, 1);
    }
  }
}

TEST(KeepAwakeChildren, TheRecorderChildIsSignalledOnlyWhileItIsOneToSignal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Program program(c.body);
    std::optional<host::RecorderChild> recorder;
    std::function<void()> end = [&] { recorder.reset(); };  // waits for the recorder's end
    onNextTurn(end);
    forgetSignalsSent();
    recorder.emplace(program.path());
    if (c.endsAtOnce) untilNoChildRuns();
    turnUntil([&] { return !recorder && !aChildIsLeft(); });
    EXPECT_EQ(signalsSent().toOthers, 0);
    if (!c.endsAtOnce) {
      EXPECT_EQ(signalsSent().toChildren, 1);
    }
  }
}

}  // namespace
