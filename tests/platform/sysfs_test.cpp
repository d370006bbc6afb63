// The wakeup sources and the suspend counts, read from the real paths under /sys while
// umockdev's preload (the test runs under it: tests/CMakeLists.txt) sends them to a test bed of
// each case's own. The preload reads UMOCKDEV_DIR at every call, so a case points it at its bed
// before the first read; the bed is built here of plain files, folders and relative links laid
// out as the kernel lays them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/suspend_stats.h"
#include "platform/desktop/wakeup_sources.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// A folder that stands for / under the preload; its sys/ is what the readers see as /sys.
class TestBed {
 public:
  TestBed() {
    std::string pattern = (fs::temp_directory_path() / "lumox-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    write("sys/umockdev-test-bed", "");
  }
  ~TestBed() { fs::remove_all(root_); }
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  void write(const std::string& at, const std::string& text) const {
    fs::create_directories((root_ / at).parent_path());
    std::ofstream(root_ / at, std::ios::binary) << text;
  }
  void folder(const std::string& at) const { fs::create_directories(root_ / at); }
  // A link at `at` to `target` (both under the bed), written relative as sysfs writes its own.
  void link(const std::string& at, const std::string& target) const {
    fs::create_directories((root_ / at).parent_path());
    fs::create_symlink(fs::path(target).lexically_relative(fs::path(at).parent_path()), root_ / at);
  }

  // Points the preload at this bed for the rest of the case; fails when /sys does not follow.
  testing::AssertionResult enter(testsupport::ScopedEnv& env) const {
    env.set("UMOCKDEV_DIR", root_.string());
    if (::access("/sys/umockdev-test-bed", F_OK) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "/sys is not redirected: the test runs under LD_PRELOAD=libumockdev-preload.so.0, "
              "from Debian's package umockdev";
  }

 private:
  fs::path root_;
};

// What a reader may find in place of an attribute.
struct Content {
  enum Kind { kText, kFolder, kDanglingLink, kAbsent } kind = kText;
  std::string text;
};

void put(const TestBed& bed, const std::string& at, const Content& content) {
  switch (content.kind) {
    case Content::kText:
      bed.write(at, content.text);
      break;
    case Content::kFolder:
      bed.folder(at);
      break;
    case Content::kDanglingLink:
      bed.link(at, "sys/nowhere");
      break;
    case Content::kAbsent:
      break;
  }
}

// A device and its wakeup source, linked from /sys/class/wakeup as the kernel links them.
void addSource(const TestBed& bed, const std::string& device, const std::string& entry,
               const std::string& name, uint64_t events, uint64_t actives, uint64_t wakeups) {
  const std::string folder = device + "/wakeup/" + entry;
  bed.write(folder + "/name", name + "\n");
  bed.write(folder + "/event_count", std::to_string(events) + "\n");
  bed.write(folder + "/active_count", std::to_string(actives) + "\n");
  bed.write(folder + "/wakeup_count", std::to_string(wakeups) + "\n");
  bed.link(folder + "/device", device);
  bed.link(folder + "/subsystem", "sys/class/wakeup");
  bed.link("sys/class/wakeup/" + entry, folder);
}

TEST(WakeupSources, EachSourceWithItsDeviceInTheOrderOfItsNumber) {
  const TestBed bed;
  // The lid, on ACPI, with its driver.
  const std::string lid = "sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1d/PNP0C0D:00";
  bed.link(lid + "/subsystem", "sys/bus/acpi");
  bed.link(lid + "/driver", "sys/bus/acpi/drivers/button");
  addSource(bed, lid, "wakeup12", "PNP0C0D:00", 9, 8, 1);
  // An Ethernet card, which may wake on LAN.
  const std::string card = "sys/devices/pci0000:00/0000:00:1f.6";
  bed.link(card + "/subsystem", "sys/bus/pci");
  bed.link(card + "/driver", "sys/bus/pci/drivers/e1000e");
  bed.folder(card + "/net/enp0s31f6");
  addSource(bed, card, "wakeup3", "0000:00:1f.6", 0, 0, 0);
  // The real-time clock: a class device, which has no driver of its own.
  const std::string rtc = "sys/devices/pnp0/00:02/rtc/rtc0";
  bed.link(rtc + "/subsystem", "sys/class/rtc");
  addSource(bed, rtc, "wakeup20", "rtc0", 4, 4, 2);
  // A source of no device, kept by the kernel itself: no `device` link.
  bed.write("sys/devices/virtual/wakeup/wakeup101/name", "autosleep\n");
  bed.write("sys/devices/virtual/wakeup/wakeup101/event_count", "5\n");
  bed.link("sys/devices/virtual/wakeup/wakeup101/subsystem", "sys/class/wakeup");
  bed.link("sys/class/wakeup/wakeup101", "sys/devices/virtual/wakeup/wakeup101");
  // Not a source's entry.
  bed.write("sys/class/wakeup/wakeupX/name", "stray\n");

  testsupport::ScopedEnv env;
  ASSERT_TRUE(bed.enter(env));
  const std::vector<platform::WakeupSource> sources = platform::readWakeupSources();

  ASSERT_EQ(sources.size(), 4u);
  const struct {
    const char* entry;
    const char* name;
    const char* subsystem;
    const char* driver;
    bool network;
    std::optional<uint64_t> events, actives, wakeups;
  } expected[] = {
      {"wakeup3", "0000:00:1f.6", "pci", "e1000e", true, 0, 0, 0},
      {"wakeup12", "PNP0C0D:00", "acpi", "button", false, 9, 8, 1},
      {"wakeup20", "rtc0", "rtc", "", false, 4, 4, 2},
      {"wakeup101", "autosleep", "", "", false, 5, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(expected[i].entry);
    EXPECT_EQ(sources[i].entry, expected[i].entry);
    EXPECT_EQ(sources[i].name, expected[i].name);
    EXPECT_EQ(sources[i].subsystem, expected[i].subsystem);
    EXPECT_EQ(sources[i].driver, expected[i].driver);
    EXPECT_EQ(sources[i].network, expected[i].network);
    EXPECT_EQ(sources[i].eventCount, expected[i].events);
    EXPECT_EQ(sources[i].activeCount, expected[i].actives);
    EXPECT_EQ(sources[i].wakeupCount, expected[i].wakeups);
  }
}

TEST(WakeupSources, NoneWithoutTheClassFolder) {
  const struct {
    const char* what;
    bool classFolder;
  } cases[] = {{"no /sys/class/wakeup", false}, {"an empty /sys/class/wakeup", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestBed bed;
    if (c.classFolder) bed.folder("sys/class/wakeup");
    testsupport::ScopedEnv env;
    ASSERT_TRUE(bed.enter(env));
    EXPECT_TRUE(platform::readWakeupSources().empty());
    EXPECT_EQ(platform::pmWakeupIrq(), std::nullopt);
  }
}

// A count that is not one plain decimal number is no count; the name is kept as written.
TEST(WakeupSources, CountsOnlyWhereTheFileHoldsANumber) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* what;
    Content content;
    std::optional<uint64_t> count;
  } cases[] = {
      {"a number", {Content::kText, "42\n"}, 42},
      {"no newline", {Content::kText, "42"}, 42},
      {"the largest", {Content::kText, std::to_string(kMax) + "\n"}, kMax},
      {"past the largest", {Content::kText, "18446744073709551616\n"}, std::nullopt},
      {"negative", {Content::kText, "-1\n"}, std::nullopt},
      {"words", {Content::kText, "many\n"}, std::nullopt},
      {"a number and more", {Content::kText, "42 \n"}, std::nullopt},
      {"two lines", {Content::kText, "4\n2\n"}, std::nullopt},
      {"empty", {Content::kText, ""}, std::nullopt},
      {"a folder, whose read fails", {Content::kFolder, ""}, std::nullopt},
      {"a link to nothing", {Content::kDanglingLink, ""}, std::nullopt},
      {"absent", {Content::kAbsent, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestBed bed;
    const std::string folder = "sys/devices/virtual/wakeup/wakeup0";
    bed.write(folder + "/name", " odd\tname \n");
    for (const char* file : {"event_count", "active_count", "wakeup_count"}) {
      put(bed, folder + "/" + file, c.content);
    }
    bed.link("sys/class/wakeup/wakeup0", folder);
    testsupport::ScopedEnv env;
    ASSERT_TRUE(bed.enter(env));

    const auto sources = platform::readWakeupSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, " odd\tname ");
    EXPECT_EQ(sources[0].eventCount, c.count);
    EXPECT_EQ(sources[0].activeCount, c.count);
    EXPECT_EQ(sources[0].wakeupCount, c.count);
  }
}

TEST(WakeupSources, WakeupIrqWhereTheKernelTellsOne) {
  const struct {
    const char* what;
    Content content;
    std::optional<int> irq;
  } cases[] = {
      {"an interrupt", {Content::kText, "9\n"}, 9},
      // The kernel fails the read when no interrupt woke the machine.
      {"a failing read", {Content::kFolder, ""}, std::nullopt},
      {"not a number", {Content::kText, "none\n"}, std::nullopt},
      {"absent", {Content::kAbsent, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestBed bed;
    bed.folder("sys/power");
    put(bed, "sys/power/pm_wakeup_irq", c.content);
    testsupport::ScopedEnv env;
    ASSERT_TRUE(bed.enter(env));
    EXPECT_EQ(platform::pmWakeupIrq(), c.irq);
  }
}

TEST(SuspendStats, TheCountsAndTheLastFailureAsTheKernelWroteThem) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, Content>> files;  // under sys/power/suspend_stats
    std::optional<uint64_t> success, fail;
    const char* dev;
    const char* step;
    std::optional<int> errno_;
  } cases[] = {
      {"a failure: the texts keep all but their newline",
       {{"success", {Content::kText, "12\n"}},
        {"fail", {Content::kText, "2\n"}},
        {"last_failed_dev", {Content::kText, "xhci_hcd 0000:00:14.0\t\n"}},
        {"last_failed_step", {Content::kText, "suspend\n"}},
        {"last_failed_errno", {Content::kText, "-16\n"}}},
       12,
       2,
       "xhci_hcd 0000:00:14.0\t",
       "suspend",
       -16},
      {"no failure yet",
       {{"success", {Content::kText, "3\n"}},
        {"fail", {Content::kText, "0\n"}},
        {"last_failed_dev", {Content::kText, "\n"}},
        {"last_failed_step", {Content::kText, "\n"}},
        {"last_failed_errno", {Content::kText, "0\n"}}},
       3,
       0,
       "",
       "",
       0},
      {"files unreadable, not numbers or absent",
       {{"success", {Content::kText, "many\n"}},
        {"fail", {Content::kFolder, ""}},
        {"last_failed_dev", {Content::kFolder, ""}},
        {"last_failed_errno", {Content::kText, "EBUSY\n"}}},
       std::nullopt,
       std::nullopt,
       "",
       "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestBed bed;
    bed.folder("sys/power/suspend_stats");
    for (const auto& [file, content] : c.files) {
      put(bed, std::string("sys/power/suspend_stats/") + file, content);
    }
    testsupport::ScopedEnv env;
    ASSERT_TRUE(bed.enter(env));

    const auto stats = platform::readSuspendStats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->success, c.success);
    EXPECT_EQ(stats->fail, c.fail);
    EXPECT_EQ(stats->lastFailedDev, c.dev);
    EXPECT_EQ(stats->lastFailedStep, c.step);
    EXPECT_EQ(stats->lastFailedErrno, c.errno_);
  }
}

TEST(SuspendStats, NothingFromAKernelWithoutThem) {
  const TestBed bed;
  bed.write("sys/power/state", "freeze mem disk\n");
  testsupport::ScopedEnv env;
  ASSERT_TRUE(bed.enter(env));
  EXPECT_FALSE(platform::readSuspendStats().has_value());
}

}  // namespace
