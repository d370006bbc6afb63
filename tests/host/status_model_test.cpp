#include "status/status_model.h"

#include <gtest/gtest.h>

#include "platform/base/duration.h"
#include "platform/base/text.h"
#include "tray/tray_model.h"
#include "views/bars.h"
#include "views/live_screen.h"

namespace {

using host::State;
using host::Status;
using host::StatusModel;

Status running(bool sleep, bool display, std::vector<std::string> rows) {
  Status status;
  status.phase = Status::Phase::Running;
  status.systemSleepPrevented = sleep;
  status.displaySleepPrevented = display;
  for (auto& text : rows) status.rows.push_back({text, "", "", ""});
  status.systemSleep = "20 Min.";
  status.displaySleep = "0 Min.";
  status.lastPoll = {1000, 70};  // the two clocks never agree
  return status;
}

Status inPhase(Status::Phase phase) {
  Status status;
  status.phase = phase;
  return status;
}

// `seconds` after the last poll, by both clocks.
host::Moment afterPoll(const Status& status, int seconds) {
  return {status.lastPoll.wall + seconds, status.lastPoll.steady + seconds};
}

// The model at the moment of the last poll.
StatusModel modelAtPoll(const Status& status) {
  return host::modelOf(status, afterPoll(status, 0));
}

Status unreadable() {
  Status status = running(true, false, {});
  status.rowsError = "no row archive";
  status.systemSleep.reset();
  return status;
}

}  // namespace

TEST(StatusModel, ReadsEachRowAsAPersonDoes) {
  const struct {
    std::string text, application, effect, reason;
  } cases[] = {
      {"Steam <- prevents Sleep (Downloading)", "Steam", "keeps the system awake", "Downloading"},
      {"Videos <- prevents Display Sleep (Playing a film)", "Videos", "keeps the display on",
       "Playing a film"},
      {"Tool <- prevents Sleep", "Tool", "keeps the system awake", ""},
      {"  Spaced   <- prevents Sleep ( why )", "Spaced", "keeps the system awake", "why"},
      // Not in the report's form: all of it names the application, or the rest is the reason.
      {"B <c", "B <c", "", ""},
      {"A <- something else", "A", "", "something else"},
      {"<- prevents Sleep (x)", "", "keeps the system awake", "x"},
      {"E\x1b[31m <- prevents Sleep (\x07)", "E\xEF\xBF\xBD[31m", "keeps the system awake",
       "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const StatusModel::Row row = host::readRow(c.text);
    EXPECT_EQ(row.application, c.application) << c.text;
    EXPECT_EQ(row.effect, c.effect) << c.text;
    EXPECT_EQ(row.reason, c.reason) << c.text;
  }
  EXPECT_EQ(host::readRow("Steam <- prevents Sleep (Downloading)").line(),
            "Steam — keeps the system awake: Downloading");
  EXPECT_EQ(host::readRow("B <c").line(), "B <c");
}

// Every state the host can be in, and the texts every view takes from it.
TEST(StatusModel, OneModelForEveryState) {
  const struct {
    const char* what;
    Status status;
    State state;
    std::string stateName, headline;
    std::vector<std::string> lines;
  } cases[] = {
      {"waiting",
       inPhase(Status::Phase::Waiting),
       State::Waiting,
       "waiting",
       "Waiting for Lumox",
       {"Waiting for Lumox"}},
      {"not running",
       inPhase(Status::Phase::NotRunning),
       State::NotRunning,
       "stopped",
       "Lumox is not running",
       {"Lumox is not running"}},
      {"idle",
       running(false, false, {}),
       State::Idle,
       "idle",
       "Can sleep",
       {"Nothing keeps the machine awake", "Display stays on: its timer is off",
        "System sleep: 20 Min.", "Display sleep: never"}},
      {"system",
       running(true, false, {"Steam <- prevents Sleep (Downloading)"}),
       State::SystemAwake,
       "sleep",
       "Sleep prevented (1)",
       {"Steam — keeps the system awake: Downloading", "Won't sleep: Steam",
        "Display stays on: its timer is off", "System sleep: 20 Min.", "Display sleep: never"}},
      {"display wins",
       running(true, true, {"A <- prevents Sleep", "V <- prevents Display Sleep", "A <- x"}),
       State::DisplayAwake,
       "display",
       "Display kept awake (3)",
       {"A — keeps the system awake", "V — keeps the display on", "A — x", "Won't sleep: A, V",
        "Display stays on: V", "System sleep: 20 Min.", "Display sleep: never"}},
      // The same words in the menu and the tooltip when the rows cannot be read.
      {"unreadable rows",
       unreadable(),
       State::SystemAwake,
       "sleep",
       "Sleep prevented (0)",
       {"The rows could not be read: no row archive", "Won't sleep",
        "Display stays on: its timer is off", "System sleep: not known", "Display sleep: never"}},
  };
  for (const auto& c : cases) {
    const StatusModel model = modelAtPoll(c.status);
    EXPECT_EQ(model.state, c.state) << c.what;
    EXPECT_EQ(model.stateName, c.stateName) << c.what;
    EXPECT_EQ(model.headline, c.headline) << c.what;
    EXPECT_EQ(model.lines(), c.lines) << c.what;
  }
}

TEST(StatusModel, TheCountdownsGoOnBetweenPolls) {
  Status status = running(false, false, {});
  status.displaySleep = "5 Min.";
  status.systemSleepIn = 840;
  status.displaySleepIn = 100;
  const struct {
    int after;
    std::string system, display;
    int percent;
  } cases[] = {
      {0, "Sleeps in 14 min", "Display off in 2 min", 66},  // the display's timer comes first
      {61, "Sleeps in 13 min", "Display off in 39 s", 87},
      {100, "Sleeps in 13 min", "Display off now", 100},
      {5000, "Sleeps now", "Display off now", 100},
  };
  for (const auto& c : cases) {
    const StatusModel model = host::modelOf(status, afterPoll(status, c.after));
    EXPECT_EQ(model.systemCountdown, c.system) << c.after;
    EXPECT_EQ(model.displayCountdown, c.display) << c.after;
    EXPECT_EQ(model.idlePercent, c.percent) << c.after;
  }
  // A suspend or a step of the wall clock moves only the wall clock: the countdown goes by the
  // monotonic one.
  const host::Moment stepped{status.lastPoll.wall + 8 * 3600, status.lastPoll.steady + 61};
  EXPECT_EQ(host::modelOf(status, stepped).systemCountdown, "Sleeps in 13 min");
  EXPECT_EQ(platform::durationText(3900, platform::DurationWords::MinutesUp), "1 h 5 min");
  EXPECT_EQ(platform::durationText(7200, platform::DurationWords::MinutesUp), "2 h");
  EXPECT_EQ(modelAtPoll(running(false, false, {})).idlePercent, -1);  // not known
  const StatusModel at = modelAtPoll(status);
  EXPECT_NE(host::waybarLine(at).find(R"("percentage":66)"), std::string::npos);
  EXPECT_EQ(host::barLine(at),
            "Can sleep · sleeps in 14 min · display off in 2 min · sleep 20 Min. · display 5 Min.");
}

TEST(StatusModel, SilenceMarksTheModuleNotRunning) {
  const int after = host::kNotRunningAfterSeconds;
  EXPECT_EQ(after, 15);
  const host::Moment started{100, 10};
  const auto later = [&](int seconds) {
    return host::Moment{started.wall, started.steady + seconds};
  };
  Status waiting;
  EXPECT_FALSE(host::markNotRunningWhenSilent(waiting, started, later(after - 1)));
  EXPECT_TRUE(host::markNotRunningWhenSilent(waiting, started, later(after)));
  EXPECT_EQ(waiting.phase, Status::Phase::NotRunning);
  EXPECT_FALSE(host::markNotRunningWhenSilent(waiting, started, later(2 * after)));  // once

  Status polled = running(true, true, {"A <- prevents Sleep"});
  // A resume after a night, or the wall clock set forward: the module has not been silent.
  const host::Moment resumed{polled.lastPoll.wall + 8 * 3600, polled.lastPoll.steady + 2};
  EXPECT_FALSE(host::markNotRunningWhenSilent(polled, started, resumed));
  EXPECT_FALSE(host::markNotRunningWhenSilent(polled, started, afterPoll(polled, after - 1)));
  EXPECT_TRUE(host::markNotRunningWhenSilent(polled, started, afterPoll(polled, after)));
  EXPECT_EQ(polled.rows.size(), 0u);      // nothing of the stopped module is shown
  EXPECT_EQ(polled.lastPoll.wall, 1000);  // but when it last polled
}

TEST(StatusModel, ManyRowsShowAFewAndSumUpTheRest) {
  // 1,995 players before five downloads, as a report may list them.
  std::vector<std::string> rows;
  for (int i = 0; i < 1995; ++i)
    rows.push_back("Player" + std::to_string(i) + " <- prevents Display Sleep (Playing)");
  for (int i = 0; i < 5; ++i)
    rows.push_back("Sync" + std::to_string(i) + " <- prevents Sleep (" + std::string(400, 'r') +
                   ")");
  Status status = running(true, true, rows);
  status.displaySleepIn.reset();
  StatusModel model = modelAtPoll(status);
  EXPECT_EQ(model.headline, "Display kept awake (2,000)");
  ASSERT_EQ(model.rows.size(), 2000u);
  EXPECT_EQ(model.rows[0].application, "Sync0");  // the system's first, in the report's order
  EXPECT_EQ(model.rows[4].application, "Sync4");
  EXPECT_EQ(model.rows[5].application, "Player0");
  EXPECT_EQ(model.systemCountdown, "Won't sleep: Sync0, Sync1, Sync2 and 1,997 more");
  EXPECT_EQ(model.displayCountdown, "Display stays on: Player0, Player1, Player2 and 1,992 more");
  const std::vector<std::string> lines = model.lines();
  ASSERT_EQ(lines.size(), 10u + 5u);  // ten rows, the rest, two countdowns, two timers
  EXPECT_EQ(lines[0], "Sync0 — keeps the system awake: " + std::string(118, 'r') + "…");
  EXPECT_EQ(lines[9], "Player4 — keeps the display on: Playing");
  EXPECT_EQ(lines[10], "and 1,990 more");
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 1;
  EXPECT_LE(bytes, 8192u);

  // Rows the module left out: the count says so, and so does what follows the rows.
  status.rowsLeftOut = true;
  model = modelAtPoll(status);
  EXPECT_EQ(model.headline, "Display kept awake (2,000+)");
  EXPECT_EQ(model.moreText(10), "and 1,990 more, and more that did not fit");
  EXPECT_EQ(model.moreText(2000), "and more rows that did not fit");
  status.rowsLeftOut = false;
  EXPECT_EQ(modelAtPoll(status).moreText(2000), "");

  // Summary first, for a tooltip of which only the first lines are shown: the same lines with
  // the timers, the count, the countdowns before the rows.
  const std::vector<std::string> first = modelAtPoll(status).summaryFirstLines();
  ASSERT_EQ(first.size(), lines.size());
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 5),
            (std::vector<std::string>{lines[13], lines[14], "The first 10 of 2,000:", lines[11],
                                      lines[12]}));
  EXPECT_EQ(std::vector<std::string>(first.begin() + 5, first.end()),
            std::vector<std::string>(lines.begin(), lines.begin() + 10));
  status.rowsLeftOut = true;
  EXPECT_EQ(modelAtPoll(status).summaryFirstLines()[2],
            "The first 10 of 2,000, and more that did not fit:");
}

TEST(StatusModel, CountingDownReadsNoRowAndSaysWhatAFreshModelSays) {
  Status status = running(false, false, {"Steam <- prevents Sleep (Downloading)"});
  status.systemSleepIn = 600;
  status.displaySleepIn = 90;
  status.displaySleep = "5 Min.";
  StatusModel counted = modelAtPoll(status);
  for (const int seconds : {1, 31, 89, 90, 400, 700}) {
    SCOPED_TRACE(seconds);
    host::countDown(counted, status, afterPoll(status, seconds));
    EXPECT_EQ(counted, host::modelOf(status, afterPoll(status, seconds)));
  }
}

TEST(StatusModel, CountsAndCutTexts) {
  const struct {
    size_t count;
    const char* text;
  } counts[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
  for (const auto& c : counts) EXPECT_EQ(host::countText(c.count), c.text);
  const struct {
    std::string text;
    size_t characters;
    std::string cut;
  } cuts[] = {{"abcdef", 6, "abcdef"},
              {"abcdef", 3, "abc…"},
              {"äöüß", 2, "äö…"},  // never inside a character
              {"", 0, ""}};
  for (const auto& c : cuts) EXPECT_EQ(platform::cutText(c.text, c.characters), c.cut) << c.text;
}

TEST(StatusViews, BarsLayTheModelOut) {
  const StatusModel model = modelAtPoll(running(
      true, true,
      {"Videos <- prevents Display Sleep (Playing)", "A&B <b> %{F#f00} <- prevents Sleep (x)"}));
  // What keeps the system awake comes first.
  EXPECT_EQ(host::waybarLine(model),
            R"json({"text":"Display kept awake (2)","alt":"display","tooltip":")json"
            R"json(A&amp;B &lt;b&gt; %{F#f00} — keeps the system awake: x\n)json"
            R"json(Videos — keeps the display on: Playing\n)json"
            R"json(Won't sleep: A&amp;B &lt;b&gt; %{F#f00}, Videos\n)json"
            R"json(Display stays on: Videos\nSystem sleep: 20 Min.\n)json"
            R"json(Display sleep: never","class":"display"})json");
  EXPECT_EQ(host::barLine(model),
            "Display kept awake (2) · A&B <b> ％{F#f00} +1 · sleep 20 Min. · display never");
  EXPECT_EQ(host::barLine(modelAtPoll(inPhase(Status::Phase::NotRunning))), "Lumox is not running");
  EXPECT_EQ(host::barLine(modelAtPoll(unreadable())), "Sleep prevented (0) · display never");
}

TEST(StatusViews, TheLiveScreenLaysTheModelOut) {
  const StatusModel model = modelAtPoll(running(true, false, {"Steam <- prevents Sleep (x)"}));
  const std::string screen = host::LiveScreen::frame(model, false);
  EXPECT_EQ(screen.substr(0, screen.rfind("last poll")),
            "Lumox: Sleep prevented (1)\n"
            "[x] sleep prevented   [ ] display sleep prevented\n\n"
            "  Steam — keeps the system awake: x\n\n"
            "System sleep: 20 Min.   Display sleep: never\n"
            "Won't sleep: Steam   Display stays on: its timer is off\n");
  EXPECT_NE(host::LiveScreen::frame(model, true).find("\x1b[1mSteam\x1b[0m — keeps"),
            std::string::npos);
  host::LiveScreen live;
  EXPECT_NE(live.update(model), "");
  EXPECT_EQ(live.update(model), "");  // the same screen is not drawn again
  Status stopped = inPhase(Status::Phase::NotRunning);
  EXPECT_EQ(host::LiveScreen::frame(modelAtPoll(stopped), false),
            "Lumox: Lumox is not running\nnot running: no data for 15 seconds\n");
}

TEST(StatusViews, TheTrayLaysTheModelOut) {
  using Action = tray::MenuItem::Action;
  const auto labels = [](const tray::TrayView& view) {
    std::vector<std::string> out;
    for (const auto& item : view.menu) out.push_back(item.separator ? "---" : item.label);
    return out;
  };
  const auto iconOf = [](const std::string& name) {
    return name == "Steam" ? std::string("steam") : std::string();
  };
  const tray::TrayView awake = tray::trayView(
      modelAtPoll(
          running(true, false, {"Steam <- prevents Sleep (x_y)", "Other <- prevents Sleep"})),
      iconOf, false);
  EXPECT_EQ(awake.iconName, "lumox-sleep");
  EXPECT_EQ(awake.status, "Active");
  EXPECT_EQ(labels(awake),
            (std::vector<std::string>{
                "Steam — keeps the system awake: x__y", "Other — keeps the system awake", "---",
                "Won't sleep: Steam, Other", "Display stays on: its timer is off",
                "System sleep: 20 Min.", "Display sleep: never", "---", "Quit Lumox"}));
  EXPECT_EQ(awake.menu[0].iconName, "steam");
  EXPECT_EQ(awake.menu[1].iconName, tray::kGenericApplicationIcon);
  EXPECT_EQ(awake.menu.back().action, Action::Quit);
  EXPECT_EQ(awake.tooltipTitle, "Lumox: Sleep prevented (2)");

  const auto idle = modelAtPoll(running(false, false, {}));
  EXPECT_EQ(tray::trayView(idle, iconOf, false).status, "Active");
  EXPECT_EQ(tray::trayView(idle, iconOf, true).status, "Passive");
  EXPECT_EQ(labels(tray::trayView(idle, iconOf, false))[0], "Nothing keeps the machine awake");

  const tray::TrayView stopped =
      tray::trayView(modelAtPoll(inPhase(Status::Phase::NotRunning)), iconOf, false);
  EXPECT_EQ(labels(stopped),
            (std::vector<std::string>{"Lumox is not running", "Start", "---", "Quit Lumox"}));
  EXPECT_EQ(stopped.menu[1].action, Action::Start);
  EXPECT_EQ(stopped.iconName, "lumox-idle");

  // Two thousand rows: twenty of them, then the rest summed up, and a tooltip of ten.
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("App" + std::to_string(i) + " <- prevents Sleep");
  const tray::TrayView crowded =
      tray::trayView(modelAtPoll(running(true, false, many)), iconOf, false);
  const std::vector<std::string> crowdedLabels = labels(crowded);
  ASSERT_EQ(crowdedLabels.size(), 20u + 1 + 7);
  EXPECT_EQ(crowdedLabels[19], "App19 — keeps the system awake");
  EXPECT_EQ(crowdedLabels[20], "and 1,980 more");
  EXPECT_EQ(crowded.menu[20].id, tray::menu_id::kMoreRows);
  EXPECT_EQ(crowdedLabels[22], "Won't sleep: App0, App1, App2 and 1,997 more");
  EXPECT_LT(crowded.tooltipBody.size(), 8192u);
}
