#include "views/metrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/whole_file.h"

namespace {

host::Status running(std::vector<std::string> rows) {
  host::Status status;
  status.phase = host::Status::Phase::Running;
  status.systemSleepPrevented = true;
  for (auto& text : rows) status.rows.push_back({text, "", "", ""});
  status.systemSleep = "20 Min.";
  status.displaySleep = "0 Min.";
  status.displaySleepIn = 240;
  status.lastPoll.wall = 1766000000;
  return status;
}

bool has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

}  // namespace

TEST(Metrics, EverySeriesOfARunningModule) {
  const std::string text = host::metricsExposition(
      running({"Steam <- prevents Sleep (Downloading)", "Videos <- prevents Display Sleep (x)",
               "Steam <- prevents Display Sleep (y)"}),
      "alice");
  for (const char* line : {
           "lumox_up{user=\"alice\"} 1",
           "lumox_last_poll_timestamp_seconds{user=\"alice\"} 1766000000",
           "lumox_sleep_prevented{user=\"alice\",what=\"sleep\"} 1",
           "lumox_sleep_prevented{user=\"alice\",what=\"display\"} 0",
           "lumox_inhibitors{user=\"alice\",what=\"sleep\"} 1",
           "lumox_inhibitors{user=\"alice\",what=\"display\"} 2",
           "lumox_inhibitor_info{user=\"alice\",app=\"Steam\",what=\"sleep\"} 1",
           "lumox_inhibitor_info{user=\"alice\",app=\"Steam\",what=\"display\"} 1",
           "lumox_inhibitor_info{user=\"alice\",app=\"Videos\",what=\"display\"} 1",
           "lumox_sleep_timer_seconds{user=\"alice\",what=\"sleep\"} 1200",
           "lumox_sleep_timer_seconds{user=\"alice\",what=\"display\"} 0",
           "lumox_sleeps_in_seconds{user=\"alice\",what=\"display\"} 240",
           "# TYPE lumox_up gauge",
       }) {
    EXPECT_TRUE(has(text, line)) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("Downloading"), std::string::npos);  // no reasons as labels
  EXPECT_EQ(text.find("lumox_sleeps_in_seconds{user=\"alice\",what=\"sleep\"}"),
            std::string::npos);  // not told: left out
}

TEST(Metrics, NotRunningSaysSoAndNothingElse) {
  host::Status stopped;
  stopped.phase = host::Status::Phase::NotRunning;
  stopped.lastPoll.wall = 1766000000;
  const std::string text = host::metricsExposition(stopped, "bob");
  EXPECT_TRUE(has(text, "lumox_up{user=\"bob\"} 0"));
  EXPECT_TRUE(has(text, "lumox_last_poll_timestamp_seconds{user=\"bob\"} 1766000000"));
  EXPECT_EQ(text.find("lumox_sleep_prevented{"), std::string::npos);
  EXPECT_EQ(text.find("lumox_inhibitor_info{"), std::string::npos);
}

TEST(Metrics, HostileNamesAreEscapedAndManyApplicationsBounded) {
  EXPECT_EQ(host::labelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  std::vector<std::string> rows;
  for (int i = 0; i < 25; ++i)
    rows.push_back("App" + std::to_string(100 + i) + " <- prevents Sleep");
  rows.push_back("Evil\"} 1\nlumox_up{x=\"\\ <- prevents Sleep");
  const std::string text = host::metricsExposition(running(rows), "we\"ird");
  size_t series = 0;
  for (size_t at = 0; (at = text.find("\nlumox_inhibitor_info{", at)) != std::string::npos; ++at) {
    ++series;
  }
  EXPECT_EQ(series, 21u);  // twenty applications, and the rest as "other"
  EXPECT_TRUE(has(text, "lumox_inhibitor_info{user=\"we\\\"ird\",app=\"other\",what=\"sleep\"} 6"))
      << text;
  EXPECT_TRUE(has(text, "lumox_inhibitors{user=\"we\\\"ird\",what=\"sleep\"} 26"));
  // Every line is a comment or one series: no name broke out of its label.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line.rfind("# ", 0) == 0 || line.rfind("lumox_", 0) == 0) << line;
    start = end + 1;
  }
}

TEST(MetricsFile, IsRewrittenWholeAndNeverThroughALinkPlantedBesideIt) {
  char pattern[] = "/tmp/lumox-textfile-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::string path = (folder / "lumox.prom").string();
  const std::filesystem::path victim = folder / "victim";
  std::ofstream(victim) << "keep me\n";
  // Under the names a temporary could have had: this process's pid, and the file's own.
  std::filesystem::create_symlink(victim, path + "." + std::to_string(getpid()) + ".tmp");
  std::filesystem::create_symlink(victim, path + ".tmp");

  std::string whyNot;
  for (const char* text : {"first 1\n", "second 2\n"}) {
    ASSERT_TRUE(platform::rewriteWhole(path, text, whyNot)) << whyNot;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 4u);  // the file, the victim and the two links: no temporary left behind

  EXPECT_FALSE(platform::rewriteWhole((folder / "missing" / "x.prom").string(), "x\n", whyNot));
  EXPECT_NE(whyNot.find("cannot write"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(Metrics, TheTwentyApplicationsShowBothKindsAndTheBusiestFirst) {
  const struct {
    int sleepApplications, displayApplications;
    size_t sleepShown, displayShown;
  } cases[] = {{30, 2000, 10, 10}, {2000, 3, 17, 3}, {3, 30, 3, 17}, {4, 5, 4, 5}, {0, 25, 0, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sleepApplications) + " and " +
                 std::to_string(c.displayApplications));
    // The display's applications come first in the report, as many players list before one
    // download; "Busy" holds three rows and sorts last by name.
    std::vector<std::string> rows;
    for (int i = 0; i < c.displayApplications; ++i)
      rows.push_back("Player" + std::to_string(1000 + i) + " <- prevents Display Sleep");
    for (int i = 0; i < c.sleepApplications; ++i)
      rows.push_back((i == 0 ? std::string("~Busy") : "Sync" + std::to_string(1000 + i)) +
                     " <- prevents Sleep");
    if (c.sleepApplications > 0) {
      rows.insert(rows.end(), 2, "~Busy <- prevents Sleep");
    }
    const std::string text = host::metricsExposition(running(rows), "u");
    // The application series of one kind, "other" apart.
    const auto shown = [&](const std::string& kind) {
      size_t n = 0;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        n += line.starts_with("lumox_inhibitor_info{") &&
             line.find("what=\"" + kind + "\"") != std::string::npos &&
             line.find("app=\"other\"") == std::string::npos;
      }
      return n;
    };
    EXPECT_EQ(shown("sleep"), c.sleepShown);
    EXPECT_EQ(shown("display"), c.displayShown);
    if (c.sleepApplications > 0) {
      EXPECT_TRUE(has(text, "lumox_inhibitor_info{user=\"u\",app=\"~Busy\",what=\"sleep\"} 1"));
    }
    const size_t sleepOthers = c.sleepApplications - c.sleepShown;
    if (sleepOthers > 0) {
      EXPECT_TRUE(has(text, "lumox_inhibitor_info{user=\"u\",app=\"other\",what=\"sleep\"} " +
                                std::to_string(sleepOthers)));
    }
  }
}

namespace {

history::FleetCounts recorded() {
  history::FleetCounts counts;
  counts.sleeps = 5;
  for (const char* source : history::kWakeSources) counts.wakes[source] = 0;
  counts.wakes["lid"] = 3;
  counts.wakes["timer"] = 1;
  counts.failedSuspends = 2;
  counts.heldWhileAway[{"Steam", history::Kind::Sleep}] = 1200;
  counts.heldWhileAway[{"Videos", history::Kind::Display}] = 60;
  counts.heldWhileAway[{"Evil\"} 1\nlumox_up{x=\"\\", history::Kind::Sleep}] = 7;
  return counts;
}

}  // namespace

TEST(MetricsOfTheRecord, CountersAsEachFormatNamesThem) {
  const host::Status status = running({"Steam <- prevents Sleep"});
  const struct {
    host::MetricsFormat format;
    const char* family;  // as TYPE and HELP name a counter
    const char* help;    // what HELP makes of a double quote
    const char* end;
  } cases[] = {
      {host::MetricsFormat::Prometheus, "lumox_sleeps_total", "what=\"sleep\"", ""},
      {host::MetricsFormat::OpenMetrics, "lumox_sleeps", "what=\\\"sleep\\\"", "# EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::string text = host::metricsExposition(status, "alice", recorded(), c.format);
    for (const std::string& line : {
             std::string("# TYPE ") + c.family + " counter",
             std::string("lumox_sleeps_total{user=\"alice\"} 5"),
             std::string("lumox_wakes_total{user=\"alice\",source=\"lid\"} 3"),
             std::string("lumox_wakes_total{user=\"alice\",source=\"power-button\"} 0"),
             std::string("lumox_failed_suspends_total{user=\"alice\"} 2"),
             std::string("lumox_held_while_away_seconds_total{user=\"alice\",app=\"Steam\","
                         "what=\"sleep\"} 1200"),
             std::string("lumox_held_while_away_seconds_total{user=\"alice\",app=\"Videos\","
                         "what=\"display\"} 60"),
             std::string("lumox_held_while_away_seconds_total{user=\"alice\",app=\"Evil\\\"} "
                         "1\\nlumox_up{x=\\\"\\\\\",what=\"sleep\"} 7"),
             std::string("# TYPE lumox_up gauge"),
         }) {
      EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
    EXPECT_NE(text.find(std::string("# HELP lumox_sleep_prevented 1 when something prevents "
                                    "system sleep (") +
                        c.help + ")"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(std::string("what=\"display\"} 60\n") + c.end)) << text;
    size_t wakes = 0;
    for (size_t at = 0; (at = text.find("\nlumox_wakes_total{", at)) != std::string::npos; ++at) {
      ++wakes;
    }
    EXPECT_EQ(wakes, std::size(history::kWakeSources));  // each source, from 0 on
  }
  // Without a record (the history off, or no store yet), none of its series.
  const std::string without = host::metricsExposition(status, "alice");
  EXPECT_EQ(without.find("_total"), std::string::npos) << without;
  EXPECT_EQ(without.find("# EOF"), std::string::npos);
}

TEST(MetricsOfTheRecord, TheLongestApplicationsAndTheRestSummedAsOther) {
  history::FleetCounts counts = recorded();
  counts.heldWhileAway.clear();
  // 25 applications that kept it awake, the first the longest; the five shortest go as one.
  for (int i = 0; i < 25; ++i) {
    counts.heldWhileAway[{"App" + std::to_string(100 + i), history::Kind::Sleep}] = 1000 - i;
  }
  const std::string text = host::metricsExposition(running({}), "u", counts);
  size_t series = 0;
  for (size_t at = 0;
       (at = text.find("\nlumox_held_while_away_seconds_total{", at)) != std::string::npos; ++at) {
    ++series;
  }
  EXPECT_EQ(series, 21u);
  EXPECT_TRUE(has(text,
                  "lumox_held_while_away_seconds_total{user=\"u\",app=\"App100\","
                  "what=\"sleep\"} 1000"));
  EXPECT_TRUE(has(text,
                  "lumox_held_while_away_seconds_total{user=\"u\",app=\"App119\","
                  "what=\"sleep\"} 981"));
  EXPECT_TRUE(has(text,
                  "lumox_held_while_away_seconds_total{user=\"u\",app=\"other\","
                  "what=\"sleep\"} " +
                      std::to_string(980 + 979 + 978 + 977 + 976)));
}
