// The module under faults: quit requests while a poll waits on a slow child, a child killed
// mid-output, and a flood of notifications that are almost, but not quite, its own.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/e2e/module_fixture.h"

namespace e2e {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;

constexpr const char* kData = "qelo.LumoxGotdata";

using FaultsTest = ModuleTest;

// The pids whose command line names `path` (the bundle copy's script, run by a poll).
std::vector<pid_t> processesRunning(const std::string& path) {
  std::vector<pid_t> found;
  if (const platform::DirPtr proc{opendir("/proc")}) {
    while (dirent* entry = readdir(proc.get())) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string text = readText("/proc/" + std::string(entry->d_name) + "/cmdline");
      if (text.find(path) != std::string::npos) found.push_back(pid);
    }
  }
  return found;
}

TEST_F(FaultsTest, QuitRequestsWhileAPollWaitsOnASlowChildEndTheModuleAtOnce) {
  bundle.writeResource("Lumox.rb", "$stdout.flush\nsleep 30\n");
  const std::string script = bundle.resource("Lumox.rb");
  const auto waitForChild = [&] {
    return observer.waitUntil([&] { return !processesRunning(script).empty(); }, 5s);
  };
  for (const bool byNotification : {false, true}) {
    const std::string logName = byNotification ? "kill" : "sigterm";
    auto module = start(bundle, logName);
    ASSERT_TRUE(waitForChild()) << logName;
    if (byNotification) {
      observer.post("qelo.LumoxKill");
    } else {
      module->signal(SIGTERM);
    }
    EXPECT_EQ(module->waitExit(3s), 0) << logName << "\n" << readText(logPath(logName));
    EXPECT_EQ(count(kData), 0u) << "the poll under way is not waited for";
    // The module ends without ending the script, which is left to finish by itself; this
    // test ends it so that nothing outlives the test, and waits until it is gone, so that the
    // next round does not take it for the next module's child.
    for (pid_t pid : processesRunning(script)) ::kill(pid, SIGKILL);
    EXPECT_TRUE(observer.waitUntil([&] { return processesRunning(script).empty(); }, 5s));
  }
}

TEST_F(FaultsTest, AChildKilledMidOutputGivesTheEntriesThatArrived) {
  bundle.writeResource("Lumox.rb",
                       "print \"___\\nA <- prevents Sleep.\\nB <- prev\"\n$stdout.flush\n"
                       "Process.kill(:KILL, Process.pid)\n");
  auto module = start(bundle);
  ASSERT_TRUE(waitForCount(kData, 2, 12s));
  for (const auto& poll : observer.named(kData)) {
    ASSERT_TRUE(poll.userInfo);
    EXPECT_EQ(*poll.userInfo->find("output"), PlistValue("\rA <- prevents Sleep"));
    EXPECT_EQ(*poll.userInfo->find("iMacLblColor"), PlistValue(true));
    EXPECT_EQ(*poll.userInfo->find("height"), PlistValue(int32_t{36}));
  }
  observer.post("qelo.LumoxKill");
  EXPECT_EQ(module->waitExit(3s), 0);
}

TEST_F(FaultsTest, TenThousandNearMissesLeaveThePollsOnTime) {
  bundle.writeResource("Lumox.rb", "print \"___\\nA <- prevents Sleep.\\n\"\n");
  auto module = start(bundle);
  ASSERT_TRUE(waitForCount(kData, 1, 8s));
  const std::string huge(1 << 20, 'x');
  PlistDictionary big;
  big.set("blob", huge);
  const char* names[] = {"qelo.LumoxKilL", "QELO.LUMOXKILL", "qelo.LumoxKill ", "qelo.Lumox",
                         "qelo.LumoxKil"};
  for (int i = 0; i < 10'000; ++i) {
    switch (i % 5) {
      case 0:  // the right name in bodies of the wrong signature
        observer.emitRaw(g_variant_new("(s)", "qelo.LumoxKill"));
        break;
      case 1:
        observer.emitRaw(g_variant_new("(ssa{ss})", "qelo.LumoxKill", "", nullptr));
        break;
      case 2:  // the right signature at another object path
        observer.emitRaw(g_variant_new("(ssa{sv})", "qelo.LumoxKill", "", nullptr), "/elsewhere");
        break;
      default:  // names that differ a little, some with a megabyte of payload
        observer.post(names[i % 5], "", i % 500 == 3 ? big : PlistDictionary{});
        break;
    }
  }
  const size_t before = count(kData);
  observer.pump(11s);
  ASSERT_TRUE(module->running());
  // Notifications seen while this test was still sending arrive late here, so the pace is
  // judged on those that came while it listened.
  const auto polls = observer.named(kData);
  EXPECT_GE(polls.size() - before, 2u);
  for (size_t i = before + 1; i < polls.size(); ++i) {
    EXPECT_LT(polls[i].at - polls[i - 1].at, 7s) << "poll " << i;
  }
  for (const auto& poll : polls) {
    EXPECT_EQ(*poll.userInfo->find("output"), PlistValue("\rA <- prevents Sleep"));
  }
  observer.post("qelo.LumoxKill");
  EXPECT_EQ(module->waitExit(3s), 0);
}

}  // namespace
}  // namespace e2e
