#include "views/model_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A poll after which the system sleeps in 15 minutes and the display goes off in 65 seconds.
host::Status counting() {
  host::Status status;
  status.phase = host::Status::Phase::Running;
  status.rows.push_back({"Steam <- prevents Sleep (\"Downloading\")", "", "", ""});
  status.systemSleep = "20 Min.";
  status.displaySleep = "5 Min.";
  status.systemSleepIn = 900;
  status.displaySleepIn = 65;
  status.lastPoll = {1000, 70};
  return status;
}

host::StatusModel after(const host::Status& status, int seconds) {
  return host::modelOf(status, {status.lastPoll.wall + seconds, status.lastPoll.steady + seconds});
}

std::string noIcon(const std::string&) {
  return "";
}

}  // namespace

// lumox-host --model prints a line when a text changes, not each second the countdowns go on.
TEST(ModelJson, ALineWhenATextChangesNotWhenTheSecondsGoOn) {
  const host::Status status = counting();
  struct Case {
    int from, to;
    bool same;
  };
  const Case cases[] = {
      {0, 3, true},    // "Sleeps in 15 min", "Display off in 2 min"; the idle percent went on
      {4, 5, false},   // "Display off in 2 min" to "1 min"
      {5, 6, false},   // "1 min" to "59 s"
      {6, 7, false},   // under a minute each second is a text of its own
      {70, 71, true},  // "Display off now" stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::saysTheSame(after(status, c.from), after(status, c.to)), c.same)
        << c.from << " s and " << c.to << " s after the poll";
  }
}

// The countdowns with their seconds as of the line, the row's icon, quotes escaped, and the
// last day's lines as the line's last member.
TEST(ModelJson, CountdownsCarryTheirSeconds) {
  const std::string line = host::modelJson(
      after(counting(), 10), [](const std::string& name) { return name == "Steam" ? "steam" : ""; },
      {"\"Steam\" kept it awake 6 h"});
  EXPECT_NE(line.find(R"("reason":"\"Downloading\"")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("icon":"steam")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"({"what":"system","text":"Sleeps in 15 min","seconds":890})"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"({"what":"display","text":"Display off in 55 s","seconds":55})"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("keepAwake":{"cost":"Keeping it awake uses more energy"})"),
            std::string::npos)
      << line;
  EXPECT_TRUE(
      line.ends_with(R"(,"history":{"title":"Last 24 hours",)"
                     R"("lines":["\"Steam\" kept it awake 6 h"],"chart":"Open the chart"}})"))
      << line;
  EXPECT_EQ(host::modelJson(after(counting(), 10), noIcon, {}).find('\n'), std::string::npos);
}
