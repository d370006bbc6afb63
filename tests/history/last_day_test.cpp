// What the hosts show of the history, on their main loop: the "Last 24 hours" lines and the
// chart, neither of which may hold the loop up.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "history/commands/last_day.h"
#include "history/last_day.h"
#include "history/store.h"
#include "history/when.h"
#include "holders_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using history::Change;
using history::Period;

class HistoryLastDay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders of the test's own, empty: no viewer of SVG is found, none is started.
    for (const char* name : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                             "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      const std::string folder = dir_ + "/" + name;
      std::filesystem::create_directory(folder);
      ::setenv(name, folder.c_str(), 1);
    }
  }
  history_test::TempFolder folder_{"lumox-last-day"};
  const std::string dir_ = folder_.path();
};

TEST_F(HistoryLastDay, ALockedStoreKeepsTheLinesLastRead) {
  const std::int64_t now = std::time(nullptr);
  const std::string path = *history::defaultStorePath();
  {
    history::Store store(path);
    std::string whyNot;
    ASSERT_TRUE(store.write(
        {{Change::Type::Holders, now - 7200, {history_test::kSteam}, Period::Unknown, 0},
         {Change::Type::Holders, now - 60, {}, Period::Unknown, 0}},
        whyNot))
        << whyNot;
  }
  const auto lines = history::lastDayLines(now);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Steam kept it awake", 0), 0u) << lines[0];

  // Another connection that keeps the store to itself, as long as it likes.
  sqlite3* other = history_test::lockStoreAway(path);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(history::lastDayLines(now), lines);
  sqlite3_close(other);
  EXPECT_EQ(history::lastDayLines(now), lines);
  std::filesystem::remove(path);
  EXPECT_TRUE(history::lastDayLines(now).empty());  // no record, no lines
}

// The chart's drawing goes on after openLastDayChart() has returned: the drawing here waits
// for a file that the test makes only then.
TEST_F(HistoryLastDay, TheChartIsDrawnWhileTheLoopGoesOn) {
  const std::string drawer = dir_ + "/draw", go = dir_ + "/go";
  {
    std::ofstream script(drawer);
    script << "#!/bin/sh\n"
              "i=0\n"
              "while [ ! -e \"$LUMOX_TEST_GO\" ]; do\n"
              "  i=$((i + 1)); [ $i -gt 500 ] && exit 1; sleep 0.02\n"
              "done\n"
              "[ \"$1\" = --history-chart ] && printf '<svg/>' > \"$2\"\n";
  }
  std::filesystem::permissions(drawer, std::filesystem::perms::owner_all);
  ::setenv("LUMOX_TEST_GO", go.c_str(), 1);
  // What the host says of it comes on its standard error.
  int said[2];
  ASSERT_EQ(::pipe2(said, O_NONBLOCK | O_CLOEXEC), 0);
  const int stderrWas = ::dup(STDERR_FILENO);
  ::dup2(said[1], STDERR_FILENO);

  std::string whyNot;
  const bool started = host::openLastDayChart(drawer, whyNot);
  std::ofstream{go};
  std::string text;
  for (int i = 0; started && i < 2000 && text.find("cannot open") == std::string::npos; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    char buffer[512];
    const ssize_t n = ::read(said[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    g_usleep(5000);
  }
  ::dup2(stderrWas, STDERR_FILENO);
  ::close(stderrWas);
  ::close(said[0]);
  ::close(said[1]);
  ASSERT_TRUE(started) << whyNot;
  std::ifstream chart(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/lumox-history-24h.svg");
  std::string svg;
  std::getline(chart, svg);
  EXPECT_EQ(svg, "<svg/>");
  // Drawn, then handed to the desktop's viewer, which this test's folders do not have.
  EXPECT_NE(text.find("cannot open"), std::string::npos) << text;
}

// A window's chart is drawn by --history-chart with its moments in local time, which --since
// and --until read back as they were, in summer time too.
TEST(HistoryChart, AWindowIsNamedInLocalTime) {
  {
    testsupport::ScopedEnv env;
    env.set("TZ", "UTC");
    ::tzset();
    const host::ChartWindow night{1797635400, 1797663720};  // 2026-12-18 23:10 to 07:02 UTC
    EXPECT_EQ(host::chartArguments("c.svg", night),
              (std::vector<std::string>{"--history-chart", "c.svg", "--since",
                                        "2026-12-18 23:10:00", "--until", "2026-12-19 07:02:00"}));
    EXPECT_EQ(host::chartArguments("c.svg", std::nullopt),
              (std::vector<std::string>{"--history-chart", "c.svg", "--since", "24h"}));
    env.set("TZ", "Europe/Berlin");
    ::tzset();
    const host::ChartWindow summer{1782864605, 1782868205};  // 2026-07-01 00:10:05 UTC, an hour
    const auto words = host::chartArguments("c.svg", summer);
    EXPECT_EQ(words[3], "2026-07-01 02:10:05");
    EXPECT_EQ(history::momentNamed(words[3], summer.until), summer.since);
    EXPECT_EQ(history::momentNamed(words[5], summer.until), summer.until);
  }
  ::tzset();  // as the process had it
}

}  // namespace
