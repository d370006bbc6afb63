/*
 * Turns a Status into the texts and numbers that views lay out. Row texts are split into
 * application, effect and reason, sorted into groups and summed up as holder names; modelOf joins
 * these with the state, the note and the timers, and countDown then fills in whatever depends on
 * the time. CurrentModel keeps both the split rows and the finished model, so a redraw only
 * repeats the countdown, provided statusChanged is called after each change of the status. The
 * tooltip texts are put together from the finished model.
 */
#include "status/status_model.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "platform/base/duration.h"
#include "platform/base/text.h"
#include "report/format.h"
#include "status/rows.h"

namespace host {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal rather
// than being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string headlineOf(State state, size_t rows, bool rowsLeftOut) {
  // With rows left out the count is only a lower bound, which the plus sign shows: 1980 rows give
  // " (1,980+)".
  const std::string count = " (" + countText(rows) + (rowsLeftOut ? "+" : "") + ")";
  switch (state) {
    case State::Waiting:
      return "Waiting for Lumox";
    case State::NotRunning:
      return "Lumox is not running";
    case State::DisplayAwake:
      return "Display kept awake" + count;
    case State::SystemAwake:
      return "Sleep prevented" + count;
    case State::Idle:
      break;
  }
  return "Can sleep";
}

std::string nameOf(State state) {
  switch (state) {
    case State::Waiting:
      return "waiting";
    case State::NotRunning:
      return "stopped";
    case State::DisplayAwake:
      return "display";
    case State::SystemAwake:
      return "sleep";
    case State::Idle:
      break;
  }
  return "idle";
}

// "0 Min." is a timer that is off.
std::string timerValue(const std::optional<std::string>& value) {
  if (!value) return "not known";
  return *value == "0 Min." ? "never" : platform::printable(*value);
}

// The applications of the rows whose effect is `effect`, or of every row when it is empty.
std::string applicationsOf(const std::vector<StatusModel::Row>& rows, const std::string& effect) {
  // These views point into the strings of `rows`, which must stay unchanged until the names have
  // been joined.
  std::vector<std::string_view> names;
  for (const StatusModel::Row& row : rows) {
    if (effect.empty() || row.effect == effect) names.push_back(row.application);
  }
  return namedApplications(names);
}

}  // namespace

std::string namedApplications(const std::vector<std::string_view>& applications) {
  std::string names;
  std::unordered_set<std::string_view> named;
  named.reserve(applications.size());
  for (const std::string_view application : applications) {
    // The set goes on growing after the third name, since its size also gives the number left
    // over: A, B, A, C, D, E holds five different names and becomes "A, B, C and 2 more".
    if (application.empty() || !named.insert(application).second) continue;
    if (named.size() <= kNamedApplications) {
      names += (names.empty() ? "" : ", ") + std::string(application);
    }
  }
  if (named.size() > kNamedApplications) {
    names += " and " + countText(named.size() - kNamedApplications) + " more";
  }
  return names;
}

int groupOf(const StatusModel::Row& row) {
  if (row.effect == kKeepsTheSystemAwake) return 0;
  return row.effect == kKeepsTheDisplayOn ? 1 : 2;
}

std::string countText(size_t count) {
  // Written forward rather than by inserting commas, which GCC 12's -O2 takes for an
  // overlapping copy (-Wrestrict).
  const std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is still to come: for 1980 that is at i
    // = 1, with three left, giving "1,980". The check on i keeps 198 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string StatusModel::Row::detail() const {
  // At least one of the two is empty here, so joining them gives the other alone, without a stray
  // colon.
  if (effect.empty() || reason.empty()) return effect + reason;
  return effect + ": " + reason;
}

std::string StatusModel::Row::line() const {
  const std::string more = detail();
  return more.empty() ? application : application + " — " + more;
}

StatusModel::Row readRow(const std::string& text) {
  const std::string clean = platform::printable(text);
  const std::string_view all = clean;
  const size_t arrow = all.find(report::kNameMarker);
  StatusModel::Row row;
  // Without a marker `arrow` is npos, and substr then takes the whole text as the application.
  row.application = std::string(trimmed(all.substr(0, arrow)));
  if (arrow == std::string_view::npos) return row;
  std::string_view rest = trimmed(all.substr(arrow + report::kNameMarker.size()));
  // The first phrase that matches sets the effect and is cut off. When neither matches, the effect
  // stays empty and the whole rest becomes the reason, which puts the row in the last group.
  for (const auto& [phrase, effect] :
       {std::pair<std::string_view, const char*>{report::kDisplaySleepPhrase, kKeepsTheDisplayOn},
        {report::kSystemSleepPhrase, kKeepsTheSystemAwake}}) {
    if (startsWith(rest, phrase)) {
      row.effect = effect;
      rest = trimmed(rest.substr(phrase.size()));
      break;
    }
  }
  // Only the outer pair of brackets goes: "(Downloading)" becomes "Downloading", and "(a (b))"
  // becomes "a (b)". The size is checked first because front() and back() need a text that is not
  // empty.
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    rest = trimmed(rest.substr(1, rest.size() - 2));
  }
  row.reason = std::string(rest);
  return row;
}

ReadRows readRows(const std::vector<Row>& rows) {
  ReadRows read;
  read.rows.reserve(rows.size());
  for (const Row& row : rows) read.rows.push_back(readRow(row.text));
  // The sort must be stable, as it compares groups only: rows of one group stay in the order they
  // came in, which also decides whose names the countdowns give first.
  std::stable_sort(
      read.rows.begin(), read.rows.end(),
      [](const StatusModel::Row& a, const StatusModel::Row& b) { return groupOf(a) < groupOf(b); });
  // Every row counts as holding the system, whatever its effect, while only rows that keep the
  // display on count for the display.
  read.systemHolders = applicationsOf(read.rows, "");
  read.displayHolders = applicationsOf(read.rows, kKeepsTheDisplayOn);
  return read;
}

StatusModel modelOf(const Status& status, Moment now) {
  return modelOf(status, now, readRows(status.rows));
}

const StatusModel& CurrentModel::at(const Status& status, Moment now) {
  // The kept model is not compared with `status`. If the status changed without statusChanged
  // being called, the old rows and headline would stay, with countdowns taken from the new status.
  if (model_) {
    countDown(*model_, status, now);
    return *model_;
  }
  // statusChanged drops the model but not the rows read, so a new poll with equal rows skips
  // splitting and sorting them.
  if (!read_ || status.rows != rowsRead_) {
    read_ = readRows(status.rows);
    rowsRead_ = status.rows;
  }
  model_ = modelOf(status, now, *read_);
  return *model_;
}

StatusModel modelOf(const Status& status, Moment now, const ReadRows& read) {
  StatusModel model;
  model.state = stateOf(status);
  model.stateName = nameOf(model.state);
  // When `allRows` is set, `rows` may hold just the first few, so the count and the holder names
  // further down come from `allRows`.
  model.rowCount = status.allRows ? status.allRows->count : status.rows.size();
  model.headline = headlineOf(model.state, model.rowCount, status.rowsLeftOut);
  model.lastPoll = status.lastPoll.wall;
  // A model that is not running ends here with its state, headline, row count and last poll; the
  // rows, note, timers and countdowns stay empty.
  if (!model.running()) return model;
  model.systemSleepPrevented = status.systemSleepPrevented;
  model.displaySleepPrevented = status.displaySleepPrevented;
  model.rowsLeftOut = status.rowsLeftOut;
  model.rows = read.rows;
  // The error is tested first, because unreadable rows also leave the count at zero and would
  // otherwise be told as nothing keeping the machine awake.
  if (status.rowsError) {
    model.note = "The rows could not be read: " + platform::printable(*status.rowsError);
  } else if (model.rowsInAll() == 0) {
    model.note = "Nothing keeps the machine awake";
  }
  model.timers = {
      {"System sleep", "sleep", timerValue(status.systemSleep), status.systemSleep.has_value()},
      {"Display sleep", "display", timerValue(status.displaySleep),
       status.displaySleep.has_value()}};
  model.systemHolders = status.allRows ? status.allRows->systemHolders : read.systemHolders;
  model.displayHolders = status.allRows ? status.allRows->displayHolders : read.displayHolders;
  // This comes last because the countdown texts name the holders set just above.
  countDown(model, status, now);
  return model;
}

void countDown(StatusModel& model, const Status& status, Moment now) {
  if (!model.running()) return;
  // The time left is worked out afresh from the poll's own seconds, not from the model's last
  // countdown, so repeated calls don't add up. A `now` earlier than the poll counts as no time
  // passed.
  const auto since =
      static_cast<int>(std::max<std::int64_t>(now.steady - status.lastPoll.steady, 0));
  const auto left = [since](std::optional<int> in) -> std::optional<int> {
    if (!in) return std::nullopt;
    return std::max(*in - since, 0);
  };
  const auto systemLeft = left(status.systemSleepIn), displayLeft = left(status.displaySleepIn);
  model.systemSleepsIn = systemLeft;
  model.displaySleepsIn = displayLeft;
  // Cleared first, since a countdown for which no branch below applies must end up empty rather
  // than keep its earlier text.
  model.systemCountdown.clear();
  model.displayCountdown.clear();
  const bool anyPrevented = status.systemSleepPrevented || status.displaySleepPrevented;
  // A known time wins over the flags; a reason is given only when the module sent no seconds.
  // Either flag explains a system that won't sleep, but only the display flag explains the
  // display.
  if (systemLeft) {
    model.systemCountdown =
        *systemLeft
            ? "Sleeps in " + platform::durationText(*systemLeft, platform::DurationWords::MinutesUp)
            : "Sleeps now";
  } else if (anyPrevented) {
    const std::string& who = model.systemHolders;
    model.systemCountdown = "Won't sleep" + (who.empty() ? "" : ": " + who);
  } else if (status.systemSleep == "0 Min.") {
    model.systemCountdown = "Won't sleep: its timer is off";
  }
  if (displayLeft) {
    model.displayCountdown =
        *displayLeft ? "Display off in " +
                           platform::durationText(*displayLeft, platform::DurationWords::MinutesUp)
                     : "Display off now";
  } else if (status.displaySleepPrevented) {
    const std::string& who = model.displayHolders;
    model.displayCountdown = "Display stays on" + (who.empty() ? "" : ": " + who);
  } else if (status.displaySleep == "0 Min.") {
    model.displayCountdown = "Display stays on: its timer is off";
  }

  // How far through the timer that fires first, from its minutes.
  const auto through = [](std::optional<int> remaining, const std::optional<std::string>& timer) {
    const int minutes = minutesOf(timer).value_or(0);
    if (!remaining || minutes <= 0) return -1;
    const int total = minutes * 60;
    // A 20 minute timer is 1200 seconds, so 300 seconds left gives 100 * 900 / 1200 = 75. More
    // time left than the whole timer counts as the full timer, which is 0 percent.
    return std::clamp(100 * (total - std::min(*remaining, total)) / total, 0, 100);
  };
  model.idlePercent = -1;
  // When both have the same time left, the display's timer is the one measured.
  if (displayLeft && (!systemLeft || *displayLeft <= *systemLeft)) {
    model.idlePercent = through(displayLeft, status.displaySleep);
  } else if (systemLeft) {
    model.idlePercent = through(systemLeft, status.systemSleep);
  }
}

std::string StatusModel::moreText(size_t shown) const {
  // The sizes are unsigned, so subtracting a larger `shown` would wrap round to a huge count; it
  // gives 0 instead.
  const size_t more = rowsInAll() > shown ? rowsInAll() - shown : 0;
  if (more > 0 && rowsLeftOut) return "and " + countText(more) + " more, and more that did not fit";
  if (more > 0) return "and " + countText(more) + " more";
  return rowsLeftOut ? "and more rows that did not fit" : "";
}

std::vector<std::string> StatusModel::lines() const {
  if (!running()) return {headline};
  std::vector<std::string> out;
  const size_t shown = std::min(rows.size(), kTooltipRows);
  for (size_t i = 0; i < shown; ++i)
    out.push_back(platform::cutText(rows[i].line(), kTooltipLineCharacters));
  // The rest is counted from all rows, not from those the model holds: with 20 held of 1,990 and
  // 10 shown, this says "and 1,980 more".
  if (const std::string more = moreText(shown); !more.empty()) out.push_back(more);
  if (!note.empty()) out.push_back(note);
  for (const std::string* countdown : {&systemCountdown, &displayCountdown}) {
    if (!countdown->empty()) out.push_back(*countdown);
  }
  for (const Timer& timer : timers) out.push_back(timer.line());
  return out;
}

std::vector<std::string> StatusModel::summaryFirstLines() const {
  if (!running()) return {headline};
  std::vector<std::string> out;
  for (const Timer& timer : timers) out.push_back(timer.line());
  const size_t shown = std::min(rows.size(), kTooltipRows);
  // This line stands in for moreText and appears only when something is missing from the list: 10
  // shown of 1,990 gives "The first 10 of 1,990:".
  if (rowsInAll() > shown || rowsLeftOut) {
    out.push_back("The first " + countText(shown) + " of " + countText(rowsInAll()) +
                  (rowsLeftOut ? ", and more that did not fit:" : ":"));
  }
  for (const std::string* countdown : {&systemCountdown, &displayCountdown}) {
    if (!countdown->empty()) out.push_back(*countdown);
  }
  if (!note.empty()) out.push_back(note);
  for (size_t i = 0; i < shown; ++i)
    out.push_back(platform::cutText(rows[i].line(), kTooltipLineCharacters));
  return out;
}

}  // namespace host
