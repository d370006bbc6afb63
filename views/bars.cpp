#include "views/bars.h"

#include <cctype>
#include <optional>
#include <utility>

#include "keepawake/options.h"
#include "platform/base/text.h"
#include "status/rows.h"
#include "views/json.h"

namespace host {
namespace {

std::string withoutFormatTags(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') {
      out += "\xEF\xBC\x85";  // U+FF05
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool keptAwakeByUsAlone(const StatusModel& model) {
  bool ours = false;
  for (const StatusModel::Row& row : model.rows) {
    if (row.effect.empty()) continue;  // keeps nothing awake
    if (!keepawake::isOwnHold(row.application, row.reason)) return false;
    ours = true;
  }
  // Rows come grouped, those that keep nothing awake last: past rows the model holds that keep
  // something awake, more may follow that do.
  const bool moreMayHold = model.rowsInAll() > model.rows.size() && !model.rows.empty() &&
                           !model.rows.back().effect.empty();
  return ours && !moreMayHold && !model.rowsLeftOut;
}

std::string waybarLine(const StatusModel& model) {
  std::string tooltip;
  for (const std::string& line : model.lines()) {
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += platform::markupEscaped(line);
  }
  // Our own hold, alone, is a state of its own: the bar shows that only the user keeps it awake.
  const std::string state = keptAwakeByUsAlone(model) ? "kept" : model.stateName;
  platform::Json line = {{"text", platform::markupEscaped(model.headline)},
                         {"alt", state},
                         {"tooltip", tooltip},
                         {"class", state}};
  // percentage: how far through the idle timer the user is, for Waybar's format-icons.
  if (model.idlePercent >= 0) line["percentage"] = model.idlePercent;
  return platform::jsonText(line);
}

std::string barLine(const StatusModel& model) {
  std::string line = model.headline;
  if (!model.rows.empty()) {
    line += " · " + model.rows.front().application;
    if (model.rowsInAll() > 1) line += " +" + std::to_string(model.rowsInAll() - 1);
  }
  // The countdowns that tell a time (not a reason), as the line goes on: "sleeps in 14 min".
  const std::pair<const std::optional<int>&, const std::string&> countdowns[] = {
      {model.systemSleepsIn, model.systemCountdown},
      {model.displaySleepsIn, model.displayCountdown}};
  for (const auto& [left, countdown] : countdowns) {
    if (!left) continue;
    line +=
        " · " + std::string(1, static_cast<char>(std::tolower(countdown[0]))) + countdown.substr(1);
  }
  for (const StatusModel::Timer& timer : model.timers) {
    if (timer.known) line += " · " + timer.brief + " " + timer.value;
  }
  return withoutFormatTags(line);
}

std::string allRowsText(const StatusModel& model) {
  std::string text = model.headline + '\n';
  const StatusModel::Row* previous = nullptr;
  for (const StatusModel::Row& row : model.rows) {
    if (previous && row.effect != previous->effect) text += '\n';
    text += row.line() + '\n';
    previous = &row;
  }
  if (const std::string more = model.moreText(model.rows.size()); !more.empty()) {
    text += more + '\n';
  }
  if (!model.note.empty()) text += model.note + '\n';
  return text;
}

}  // namespace host
