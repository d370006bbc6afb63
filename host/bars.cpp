/*
 * Flattens a StatusModel into one line with no newline at its end, escaped for its reader: as
 * markup and then as JSON for Waybar, with percent signs replaced for plain bars.
 */
#include "host/bars.h"

#include "host/json.h"
#include "host/view.h"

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

std::string waybarLine(const StatusModel& model) {
  std::string tooltip;
  for (const std::string& line : model.lines()) {
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += markupEscaped(line);
  }
  return "{\"text\":" + jsonString(markupEscaped(model.headline)) +
         ",\"alt\":" + jsonString(model.stateName) + ",\"tooltip\":" + jsonString(tooltip) +
         ",\"class\":" + jsonString(model.stateName) + "}";
}

std::string barLine(const StatusModel& model) {
  std::string line = model.headline;
  if (!model.rows.empty()) {
    line += " · " + model.rows.front().application;
    // Three rows headed by "Editor" read "Editor +2".
    if (model.rows.size() > 1) line += " +" + std::to_string(model.rows.size() - 1);
  }
  for (const StatusModel::Timer& timer : model.timers) {
    if (timer.known) line += " · " + timer.brief + " " + timer.value;
  }
  // Done last, over the joined line, so a percent sign from the headline, a row or a timer is
  // caught alike.
  return withoutFormatTags(line);
}

}  // namespace host
