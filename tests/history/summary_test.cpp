#include "history/summary.h"

#include <gtest/gtest.h>

#include <ctime>

#include "history/when.h"
#include "holders_fixture.h"
#include "platform/base/duration.h"
#include "tests/support/scoped_env.h"

namespace {

using history::Holder;
using history::Kind;
using history::Period;

// 2026-12-18 00:00 UTC.
constexpr std::int64_t kDay = 1797552000;
constexpr std::int64_t at(int hour, int minute) {
  return kDay + hour * 3600 + minute * 60;
}

using history_test::InUtc;

using history_test::kSteam;

TEST_F(InUtc, AnAwayTimeSaysWhatHeldItAndGuessesNothing) {
  history::Record record{at(12, 0), at(36, 0), {}, {}, {}};
  record.add(kSteam, at(20, 0), at(30, 40));
  record.periods = {{Period::Away, at(23, 10), at(31, 2), 1200}};
  const history::Summary summary = history::summarize(record);
  ASSERT_EQ(summary.away.size(), 1u);
  EXPECT_FALSE(summary.away[0].slept);
  ASSERT_EQ(summary.away[0].heldBy.size(), 1u);
  EXPECT_EQ(summary.away[0].heldBy[0].from, at(23, 30));  // from when the timer ran out
  const std::string text = history::reportText(summary);
  EXPECT_NE(text.find("away 23:10–07:02: the system timer (20 min) ran out at 23:30; Steam kept "
                      "it awake (Downloading) until 06:40; from 06:40 nothing held it and it "
                      "did not sleep\n"),
            std::string::npos)
      << text;
}

TEST_F(InUtc, AwayTimesThatSleptOrAreNotKnownInPart) {
  history::Record record{at(0, 0), at(24, 0), {}, {}, {}};
  record.add({"Videos", Kind::Display, ""}, at(1, 0), at(2, 0));
  record.periods = {{Period::Away, at(0, 30), at(3, 0), 600},
                    {Period::Unknown, at(2, 30), at(2, 45), 0},
                    {Period::Slept, at(3, 0), at(8, 0), 0}};
  const history::Summary summary = history::summarize(record);
  ASSERT_EQ(summary.away.size(), 1u);
  EXPECT_TRUE(summary.away[0].slept);
  const std::string text = history::reportText(summary);
  EXPECT_NE(text.find("away 00:30–03:00: the system timer (10 min) ran out at 00:40; from 00:40 "
                      "nothing held it until 01:00; from 01:00 Videos kept the display on until "
                      "02:00; from 02:00 nothing held it until 02:30; from 02:30 nothing is "
                      "known until 02:45; from 02:45 nothing held it until it slept\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Sleeps\n  03:00–08:00 (5 h)\n"), std::string::npos) << text;
}

TEST_F(InUtc, EachApplicationAndKindSummedUp) {
  history::Record record{at(0, 0), at(24, 0), {}, {}, {}};
  Holder updating = kSteam;
  updating.reason = "Updating";
  record.add(kSteam, at(1, 0), at(2, 0));
  record.add(updating, at(1, 30), at(3, 0));  // overlaps: counted once
  record.add(kSteam, at(3, 0), at(3, 10));    // touches: the same time
  record.add(kSteam, at(5, 0), at(5, 5));
  record.add({"Steam", Kind::Display, "Big Picture"}, at(6, 0), at(7, 0));
  const history::Summary summary = history::summarize(record);
  ASSERT_EQ(summary.applications.size(), 2u);
  const history::ApplicationSummary& sleep = summary.applications[0];
  EXPECT_EQ(sleep.kind, Kind::Sleep);
  EXPECT_EQ(sleep.seconds, 2 * 3600 + 15 * 60);
  EXPECT_EQ(sleep.times, 2);
  EXPECT_EQ(sleep.longest, 2 * 3600 + 10 * 60);
  EXPECT_EQ(sleep.reason, "Downloading");  // of the span that ended last
  EXPECT_EQ(history::topLines(summary, 3),
            (std::vector<std::string>{"Steam kept it awake 2 h 15 min",
                                      "Steam kept the display on 1 h"}));
}

TEST_F(InUtc, HostileNamesInTheReportAndTheJson) {
  const std::string hostile = "A\x1b[31m\"\\\n<b>\xff";
  history::Record record{at(0, 0), at(1, 0), {}, {}, {}};
  record.add({hostile, Kind::Sleep, hostile}, at(0, 0), at(0, 30));
  const history::Summary summary = history::summarize(record);
  const std::string text = history::reportText(summary);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("A\uFFFD[31m\"\\\uFFFD<b>\uFFFD kept it awake 30 min"), std::string::npos)
      << text;
  const std::string json = history::reportJson(summary);
  EXPECT_NE(json.find(R"("app":"A\u001b[31m\"\\\n<b>)"
                      "\uFFFD\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST_F(InUtc, TheChartEscapesAndShortensNames) {
  const std::string name = "<script>&\"'" + std::string(40, 'x');
  history::Record record{at(0, 0), at(24, 0), {}, {}, {}};
  record.add({name, Kind::Sleep, ""}, at(1, 0), at(2, 0));
  const std::string svg = history::chartSvg(record, history::summarize(record));
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("<title>&lt;script&gt;&amp;\"'" + std::string(40, 'x') + "</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("</title>&lt;script&gt;&amp;\"'" + std::string(17, 'x') + "…</text>"),
            std::string::npos)
      << svg;
  // The axis in local time: every two hours over a day, and the date at midnight.
  EXPECT_NE(svg.find(">02:00</text>"), std::string::npos);
  EXPECT_NE(svg.find(">19 Dec</text>"), std::string::npos);
  // Over a week, a tick a day.
  record.until = at(24 * 7, 0);
  const std::string week = history::chartSvg(record, history::summarize(record));
  EXPECT_NE(week.find(">Sat 19 Dec</text>"), std::string::npos);
  EXPECT_EQ(week.find(">02:00</text>"), std::string::npos);
}

TEST_F(InUtc, MomentsNamedOnTheCommandLine) {
  const std::int64_t now = at(13, 40);
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"24h", now - 86400},
      {"7d", now - 7 * 86400},
      {"90d", now - 90 * 86400},
      {"30m", now - 1800},
      {"now", now},
      {"today", at(0, 0)},
      {"yesterday", at(-24, 0)},
      {"2026-12-17", at(-24, 0)},
      {"2026-12-17 23:10", at(-1, 10)},
      {"2026-12-17T23:10:30", at(-1, 10) + 30},
      {"08:15", at(8, 15)},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"-3d", std::nullopt},
      {"3 d", std::nullopt},
      {"3w", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-17 25:00", std::nullopt},
      {"2026-12-17 23:10 and more", std::nullopt},
      {"tomorrow", std::nullopt},
      // Durations as --keep-awake takes them.
      {"90s", now - 90},
      {"1h30m", now - 5400},
      {"1d12h", now - 36 * 3600},
      {"90", std::nullopt},
      {"+3h", std::nullopt},
      {"1.5h", std::nullopt},
      // Dates and times as a calendar and a clock have them, and no other.
      {"2026-02-31", std::nullopt},
      {"2026-02-29", std::nullopt},
      {"2028-02-29", 1835395200},
      {"2026-04-31", std::nullopt},
      {"2026-1-17", std::nullopt},
      {"-1:30", std::nullopt},
      {"8:15", at(8, 15)},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:5", std::nullopt},
      {" 08:15", std::nullopt},
      {"2026-12-17 23:10:60", std::nullopt},
      {"2026-12-17 23:10:", std::nullopt},
      {"2026-12-17X23:10", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(history::momentNamed(text, now), want) << text;
}

// Midnight and a time of day are read on the clock of their own day: the day a clock change
// happens on, its midnight and yesterday's are still in the time before the change.
TEST(MomentsNamed, LocalDaysAcrossTheClockChanges) {
  const struct {
    const char* zone;
    std::int64_t now;  // noon local time on the day of a change
    std::int64_t yesterday, today, eightToday;
  } cases[] = {
      // 2026-10-25: summer time ends at 03:00 (CEST, UTC+2, to CET, UTC+1).
      {"Europe/Berlin", 1792926000, 1792792800, 1792879200, 1792911600},
      // 2026-03-08: summer time starts at 02:00 (EST, UTC-5, to EDT, UTC-4).
      {"America/New_York", 1772985600, 1772859600, 1772946000, 1772971200},
      // 2026-10-04: half an hour of summer time from 02:00 (UTC+10:30 to UTC+11).
      {"Australia/Lord_Howe", 1791075600, 1790947800, 1791034200, 1791061200},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    env.set("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(history::momentNamed("yesterday", c.now), c.yesterday) << c.zone;
    EXPECT_EQ(history::momentNamed("today", c.now), c.today) << c.zone;
    EXPECT_EQ(history::momentNamed("08:00", c.now), c.eightToday) << c.zone;
  }
  ::tzset();
}

}  // namespace

namespace {

// A night: the lid closed while Steam held the machine, a suspend that failed, a sleep that the
// lid ended, each said with its battery; the same in the JSON.
TEST_F(InUtc, WakesFailedSuspendsTheLidAndTheBattery) {
  history::Record record{at(22, 0), at(31, 0), {}, {}, {}};
  record.add(kSteam, at(22, 0), at(23, 40));
  history::PeriodSpan lid{Period::LidClosed, at(22, 30), at(23, 35), 0};
  lid.fromBattery = history::Battery{90, 45.0};
  lid.toBattery = history::Battery{86, 43.0};
  history::PeriodSpan closedToSleep{Period::LidClosed, at(23, 40), at(31, 0), 0};
  history::PeriodSpan sleep{Period::Slept, at(23, 41), at(31, 0), 0};
  sleep.fromBattery = history::Battery{82, std::nullopt};
  sleep.toBattery = history::Battery{79, std::nullopt};
  sleep.wake = history::Wake{"lid", "PNP0C0D:00"};
  record.periods = {lid, closedToSleep, sleep};
  record.failedSuspends = {{at(23, 38), "usb1", "suspend", -16}};
  const history::Summary summary = history::summarize(record);
  const std::string text = history::reportText(summary);
  EXPECT_NE(text.find("  23:41–07:00 (7 h 19 min), woken by the lid; battery 82 % → 79 %, "
                      "0.4 % an hour\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Suspends that failed\n  suspend failed at 23:38: usb1 refused it "
                      "(step suspend, error -16)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Lid closed\n  22:30–23:35 (1 h 5 min): it stayed awake; Steam kept it "
                      "awake (Downloading) 22:30–23:35; battery 90 % → 86 %, 3.7 % an hour\n"
                      "  23:40–07:00 (7 h 20 min): it slept\n"),
            std::string::npos)
      << text;
  const std::string json = history::reportJson(summary);
  EXPECT_NE(json.find(R"("sleeps":[{"from":)" + std::to_string(at(23, 41)) + R"(,"to":)" +
                      std::to_string(at(31, 0)) +
                      R"(,"wake":{"source":"lid","device":"PNP0C0D:00","words":"the lid was )"
                      R"(opened"},"battery":{"fromPercent":82.0,"toPercent":79.0,"fromWh":null,)"
                      R"("toWh":null}}])"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("failedSuspends":[{"at":)" + std::to_string(at(23, 38)) +
                      R"(,"device":"usb1","step":"suspend","errno":-16}])"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("lidClosed":[{"from":)" + std::to_string(at(22, 30)) + R"(,"to":)" +
                      std::to_string(at(23, 35)) +
                      R"(,"slept":false,"heldBy":[{"app":"Steam","what":"sleep",)"),
            std::string::npos)
      << json;
}

}  // namespace

namespace {

// A day of 960 pixels, 40 an hour from x 220: the lid closed while the machine stayed awake,
// an hour not known, a suspend that failed, then the lid closed and it slept until a USB device
// woke it; the kernel's names hostile. The battery's band (lanes 4 to 6, after the lid's) has
// 100 % at y 141 and 0 % at y 201, its line broken across the hour not known.
TEST_F(InUtc, TheChartMarksWakesFailedSuspendsTheLidAndTheBattery) {
  const std::string hostile = "<script>&\x1b";
  history::Record record{at(0, 0), at(24, 0), {}, {}, {}};
  history::PeriodSpan awake{Period::LidClosed, at(10, 0), at(12, 0), 0};
  awake.fromBattery = history::Battery{90, std::nullopt};
  awake.toBattery = history::Battery{80, std::nullopt};
  history::PeriodSpan sleep{Period::Slept, at(18, 0), at(23, 0), 0};
  sleep.fromBattery = history::Battery{70, 35.0};
  sleep.toBattery = history::Battery{65, 32.5};
  sleep.wake = history::Wake{"usb", hostile};
  record.periods = {awake,
                    {Period::Unknown, at(13, 0), at(14, 0), 0},
                    {Period::LidClosed, at(17, 59), at(23, 0), 0},
                    sleep};
  record.failedSuspends = {{at(17, 58), hostile, "suspend", -16}};
  const std::string svg = history::chartSvg(record, history::summarize(record));
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  const std::string escaped = "&lt;script&gt;&amp;\uFFFD";
  const std::string drawn[] = {
      // What woke the sleep, at its end on the sleeps' lane, and the suspend that failed.
      "<polygon points=\"1135.0,67.0 1145.0,67.0 1140.0,54.0\" fill=\"#2f3b66\" "
      "stroke=\"#ffffff\"><title>woken at 23:00: a USB device (" +
          escaped + ")</title></polygon>",
      "<polygon points=\"938.7,54.0 943.7,61.0 938.7,68.0 933.7,61.0\" fill=\"#c62828\" "
      "stroke=\"#ffffff\"><title>suspend failed at 17:58: " +
          escaped + " refused it (step suspend, error -16)</title></polygon>",
      // The lid's lane.
      "</title>lid closed</text>",
      "<rect x=\"620.0\" y=\"119.0\" width=\"80.0\" height=\"16.0\" fill=\"#7b5ea7\"><title>lid "
      "closed 10:00–12:00: it stayed awake; battery 90 % → 80 %, 5.0 % an hour</title></rect>",
      "<title>lid closed 17:59–23:00: it slept within a minute</title>",
      // The battery's line, in two runs, with its scale.
      "<polyline points=\"620.0,147.0 700.0,153.0\"",
      "<polyline points=\"940.0,159.0 1140.0,162.0\"",
      ">100 %</text>",
      ">0 %</text>",
  };
  for (const std::string& want : drawn) EXPECT_NE(svg.find(want), std::string::npos) << want;
  size_t lines = 0;
  for (size_t found = svg.find("<polyline"); found != std::string::npos;
       found = svg.find("<polyline", found + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << svg;
}

}  // namespace
