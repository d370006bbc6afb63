#include "host/status_model.h"

#include <string_view>

#include "host/view.h"

namespace host {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string headlineOf(State state, size_t rows) {
  const std::string count = " (" + std::to_string(rows) + ")";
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
  return *value == "0 Min." ? "never" : printable(*value);
}

}  // namespace

std::string StatusModel::Row::detail() const {
  if (effect.empty() || reason.empty()) return effect + reason;
  return effect + ": " + reason;
}

std::string StatusModel::Row::line() const {
  const std::string more = detail();
  return more.empty() ? application : application + " — " + more;
}

StatusModel::Row readRow(const std::string& text) {
  const std::string clean = printable(text);
  const std::string_view all = clean;
  const size_t arrow = all.find("<-");
  StatusModel::Row row;
  row.application = std::string(trimmed(all.substr(0, arrow)));
  if (arrow == std::string_view::npos) return row;
  std::string_view rest = trimmed(all.substr(arrow + 2));
  for (const auto& [phrase, effect] :
       {std::pair<std::string_view, const char*>{"prevents Display Sleep", "keeps the display on"},
        {"prevents Sleep", "keeps the system awake"}}) {
    if (startsWith(rest, phrase)) {
      row.effect = effect;
      rest = trimmed(rest.substr(phrase.size()));
      break;
    }
  }
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    rest = trimmed(rest.substr(1, rest.size() - 2));
  }
  row.reason = std::string(rest);
  return row;
}

StatusModel modelOf(const Status& status) {
  StatusModel model;
  model.state = stateOf(status);
  model.stateName = nameOf(model.state);
  model.headline = headlineOf(model.state, status.rows.size());
  model.lastPoll = status.lastPoll;
  if (!model.running()) return model;
  model.systemSleepPrevented = status.systemSleepPrevented;
  model.displaySleepPrevented = status.displaySleepPrevented;
  for (const Row& row : status.rows) model.rows.push_back(readRow(row.text));
  if (status.rowsError) {
    model.note = "The rows could not be read: " + printable(*status.rowsError);
  } else if (status.rows.empty()) {
    model.note = "Nothing keeps the machine awake";
  }
  model.timers = {
      {"System sleep", "sleep", timerValue(status.systemSleep), status.systemSleep.has_value()},
      {"Display sleep", "display", timerValue(status.displaySleep),
       status.displaySleep.has_value()}};
  return model;
}

std::vector<std::string> StatusModel::lines() const {
  if (!running()) return {headline};
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.line());
  if (!note.empty()) out.push_back(note);
  for (const Timer& timer : timers) out.push_back(timer.line());
  return out;
}

}  // namespace host
