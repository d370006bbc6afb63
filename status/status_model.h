// What every view of a host shows of the module's status, as plain data: the state, a headline,
// the rows as a person reads them, a note when there are none, and the two timers. The
// terminal, the bars and the tray only lay this out, so they all say the same. Every text in
// it is printable (control characters are U+FFFD); a view that reads markup still escapes it.
#pragma once

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace host {

// What a row keeps awake, as every view says it.
inline constexpr const char* kKeepsTheSystemAwake = "keeps the system awake";
inline constexpr const char* kKeepsTheDisplayOn = "keeps the display on";
// What Keep awake says while it holds, under its entry: the tray's, and GNOME's indicator's,
// which has it from --model.
inline constexpr const char* kKeepAwakeCost = "Keeping it awake uses more energy";

// However many rows there are, a view shows a few and sums up the rest ("and 1,980 more"): a
// menu this many, a tooltip or a bar's line fewer, and a countdown names this many applications.
inline constexpr size_t kMenuRows = 20;
inline constexpr size_t kTooltipRows = 10;
inline constexpr size_t kNamedApplications = 3;
// A row's line in a tooltip is cut after this many characters, so that ten rows and the rest
// stay within 8 KB, escaped for markup and all.
inline constexpr size_t kTooltipLineCharacters = 150;

struct StatusModel {
  // One row: which application keeps what awake, and why.
  struct Row {
    std::string application;     // the text before "<-", which also names its icon
    std::string effect;          // kKeepsTheSystemAwake, kKeepsTheDisplayOn, or empty
    std::string reason;          // the application's own words; may be empty
    std::string detail() const;  // "keeps the display on: Playing a film"
    std::string line() const;    // "Videos — keeps the display on: Playing a film"
    bool operator==(const Row&) const = default;
  };
  struct Timer {
    std::string label;  // "System sleep", "Display sleep"
    std::string brief;  // "sleep", "display": the label where room is short
    std::string value;  // "20 Min.", "never", "not known"
    bool known = true;
    std::string line() const { return label + ": " + value; }
    bool operator==(const Timer&) const = default;
  };

  State state = State::Waiting;
  // The rows come grouped by what they keep awake: the system, then the display, then the
  // rest, each group in the report's order; so the first rows of a long list say the most.
  std::string stateName;  // "display", "sleep", "idle", "stopped", "waiting"
  // "Display kept awake (2)", "Sleep prevented (1)", "Can sleep", "Lumox is not running",
  // "Waiting for Lumox".
  std::string headline;
  bool systemSleepPrevented = false, displaySleepPrevented = false;
  // The rows the views show, which may be the first of more: `rowCount` tells how many.
  std::vector<Row> rows;
  size_t rowCount = 0;
  size_t rowsInAll() const { return std::max(rowCount, rows.size()); }
  bool rowsLeftOut = false;  // the module sent only the first of its rows
  // Said where the rows would be: "Nothing keeps the machine awake", or why they could not be
  // read; empty when there are rows, or the module is not running.
  std::string note;
  std::vector<Timer> timers;  // both while the module runs, else none
  // When each will sleep, counted down from the last poll: "Sleeps in 14 min", "Won't sleep:
  // Steam"; "Display off in 2 min", "Display stays on: Videos". Empty when it cannot be told.
  std::string systemCountdown, displayCountdown;
  // The seconds left behind those countdowns that tell a time; nothing where they give a reason.
  std::optional<int> systemSleepsIn, displaySleepsIn;
  // How far the user is through the idle timer that fires first, 0 to 100; -1 when not known.
  int idlePercent = -1;
  std::time_t lastPoll = 0;  // 0: no poll yet
  // The applications a countdown that gives a reason names: "Steam, Videos and 3 more".
  std::string systemHolders, displayHolders;

  bool running() const { return state != State::Waiting && state != State::NotRunning; }
  // What follows the first `shown` rows: "and 1,980 more", "and more rows that did not fit"
  // when the module left rows out, or both; empty when nothing follows.
  std::string moreText(size_t shown) const;
  // The lines of a tooltip: at most kTooltipRows rows, each cut to kTooltipLineCharacters, what
  // follows them, the note, the countdowns and the timers; the headline when not running.
  std::vector<std::string> lines() const;
  // The same, what must be seen first at the top, for hosts that show only a tooltip's first
  // few lines (KDE Plasma): the timers, how many rows there are beyond those shown, the
  // countdowns and the note, then the rows.
  std::vector<std::string> summaryFirstLines() const;
  bool operator==(const StatusModel&) const = default;
};

// The model of `status` at `now`: the countdowns go on between polls. It reads every row:
// a view makes it once a poll and counts it down between polls with countDown.
StatusModel modelOf(const Status& status, Moment now);

// The part of a model that only the rows decide: the rows as a person reads them, grouped, and
// the applications that the countdowns name.
struct ReadRows {
  std::vector<StatusModel::Row> rows;
  std::string systemHolders, displayHolders;
};
ReadRows readRows(const std::vector<Row>& rows);
// The model of `status` whose rows `read` has read already.
StatusModel modelOf(const Status& status, Moment now, const ReadRows& read);

// `model`, made from `status`, with its countdowns and idle percent at `now`; reads no row.
void countDown(StatusModel& model, const Status& status, Moment now);

// A host's model of its current status: made once for each status, then only counted down, so
// that a poll's rows are read once however often the view is drawn; and rows the same as the
// last poll's (most polls send the same rows) are not read again.
class CurrentModel {
 public:
  // The status has changed: the next model is made afresh.
  void statusChanged() { model_.reset(); }
  const StatusModel& at(const Status& status, Moment now);

 private:
  std::optional<StatusModel> model_;
  std::vector<Row> rowsRead_;
  std::optional<ReadRows> read_;  // of rowsRead_
};

// The applications that the countdowns name, of applications in the views' order (empty ones
// passed over): the first kNamedApplications, each once, then how many more there are:
// "Steam, Videos and 3 more".
std::string namedApplications(const std::vector<std::string_view>& applications);

// Where a row goes in the views' order: 0 what keeps the system awake, 1 the display, 2 the
// rest.
int groupOf(const StatusModel::Row& row);

// "1,980": a count with its thousands apart, as the views write counts.
std::string countText(size_t count);

// A row's text as a person reads it: "Steam <- prevents Sleep (Downloading)" is Steam, which
// keeps the system awake, for "Downloading". A text not in that form is all application.
StatusModel::Row readRow(const std::string& text);

}  // namespace host
