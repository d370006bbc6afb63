#include "host/bars.h"

#include "host/json.h"

namespace host {
namespace {

std::string withoutFormatTags(const std::string& text) {
  std::string out;
  for (char c : printable(text)) {
    if (c == '%') {
      out += "\xEF\xBC\x85";  // U+FF05
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string waybarLine(const Status& status) {
  std::string tooltip;
  for (const std::string& line : detailLines(status)) {
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += markupEscaped(line);
  }
  const std::string state = stateName(status);
  return "{\"text\":" + jsonString(markupEscaped(summary(status))) +
         ",\"alt\":" + jsonString(state) + ",\"tooltip\":" + jsonString(tooltip) +
         ",\"class\":" + jsonString(state) + "}";
}

std::string barLine(const Status& status) {
  std::string line = summary(status);
  if (status.phase != Status::Phase::Running) return line;
  if (!status.rows.empty()) {
    line += " · " + withoutFormatTags(status.rows.front().icon);
    if (status.rows.size() > 1) line += " +" + std::to_string(status.rows.size() - 1);
  }
  if (status.systemSleep) line += " · sleep " + withoutFormatTags(*status.systemSleep);
  if (status.displaySleep) line += " · display " + withoutFormatTags(*status.displaySleep);
  return line;
}

}  // namespace host
