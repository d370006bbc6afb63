/*
 * Lays the status out as a list of terminal lines and works out the bytes that bring the terminal
 * from one list to the next. frame and update share one layout function: frame joins its lines as
 * they are, while update compares them with the lines kept from its last call. Those kept lines
 * stand for what the terminal shows, so each string update returns has to reach the terminal in
 * full and in order.
 */
#include "views/live_screen.h"

#include <algorithm>

#include "platform/base/text.h"
#include "status/rows.h"

namespace host {
namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kHomeAndClear = "\x1b[H\x1b[2J";
constexpr const char* kClearToEndOfLine = "\x1b[K";

std::string mark(bool on) {
  return on ? "[x]" : "[ ]";
}

std::string cursorAt(size_t line) {
  return "\x1b[" + std::to_string(line + 1) + ";1H";
}

}  // namespace

std::vector<std::string> LiveScreen::lines(const StatusModel& model, bool bold, TerminalSize size) {
  // Every line fits the width (the last column stays free, so no terminal wraps), and the
  // application's name keeps its emphasis where the cut leaves it whole.
  const size_t width = size.columns > 1 ? static_cast<size_t>(size.columns - 1) : SIZE_MAX;
  // With 80 columns the width is 79: a text that fits 79 stays whole, and a longer one is cut at
  // 78. A size of 0 or 1 columns sets no bound.
  const auto fitted = [width](const std::string& text) {
    // A line that is cut ends in "…", which takes the last of its columns.
    if (width == SIZE_MAX || platform::cutText(text, width) == text) return text;
    return platform::cutText(text, width - 1);
  };
  // The bold sequences go in after the cut, so they neither count towards the width nor get cut in
  // two. Where the cut reached the name, the comparison fails and the line stays plain.
  const auto emphasised = [&](const std::string& lead, const std::string& name,
                              const std::string& rest) {
    const std::string plain = fitted(lead + name + rest);
    if (!bold || plain.compare(0, lead.size() + name.size(), lead + name) != 0) return plain;
    return lead + kBold + name + kPlain + plain.substr(lead.size() + name.size());
  };

  std::vector<std::string> head{emphasised("", "Lumox: " + model.headline, "")};
  if (model.state == State::Waiting) {
    head.push_back(fitted("waiting for the module"));
    return head;
  }
  if (model.state == State::NotRunning) {
    head.push_back(
        fitted("not running: no data for " + std::to_string(kNotRunningAfterSeconds) + " seconds" +
               (model.lastPoll ? " (last poll " + clockText(model.lastPoll) + ")" : "")));
    return head;
  }
  head.push_back(fitted(mark(model.systemSleepPrevented) + " sleep prevented   " +
                        mark(model.displaySleepPrevented) + " display sleep prevented"));
  head.push_back("");

  // Built before the rows, because its length decides how many of them fit.
  std::vector<std::string> tail{""};
  std::string timers;
  for (size_t i = 0; i < model.timers.size(); ++i) {
    timers += (i ? "   " : "") + model.timers[i].line();
  }
  tail.push_back(fitted(timers));
  if (!model.systemCountdown.empty() || !model.displayCountdown.empty()) {
    const bool both = !model.systemCountdown.empty() && !model.displayCountdown.empty();
    tail.push_back(fitted(model.systemCountdown + (both ? "   " : "") + model.displayCountdown));
  }
  tail.push_back(fitted("last poll " + clockText(model.lastPoll)));

  // The rows take what the screen leaves, less its last line, which would scroll it; at least
  // one line tells of them.
  const size_t notes = model.note.empty() ? 0 : 1;
  size_t room = SIZE_MAX;
  if (size.rows > 0) {
    const size_t fixed = head.size() + tail.size() + notes + 1;
    // With 24 terminal rows, 3 lines of head, 4 of tail and no note, fixed is 8 and room is 16.
    room = static_cast<size_t>(size.rows) > fixed ? size.rows - fixed : 1;
  }
  size_t shown = model.rows.size();
  const bool beyond = model.rowsInAll() > shown || model.rowsLeftOut;
  // A list that is cut gives one line of its room to the "more" text: with room for 16, 20 rows
  // show as 15 and that line. room is at least 1 here, so the subtraction cannot wrap.
  if (shown > room || (shown == room && beyond)) shown = room - 1;
  std::vector<std::string> out = std::move(head);
  for (size_t i = 0; i < shown; ++i) {
    const StatusModel::Row& row = model.rows[i];
    const std::string detail = row.detail();
    out.push_back(emphasised("  ", row.application, detail.empty() ? "" : " — " + detail));
  }
  if (const std::string more = model.moreText(shown); !more.empty()) {
    out.push_back(fitted("  " + more));
  }
  if (notes) out.push_back(fitted("  " + model.note));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::string LiveScreen::frame(const StatusModel& model, bool bold, TerminalSize size) {
  std::string screen;
  for (const std::string& line : lines(model, bold, size)) screen += line + "\n";
  return screen;
}

void LiveScreen::resize(TerminalSize size) {
  size_ = size;
  // A screen has at least its headline, so an empty list never matches its line count and the next
  // update draws everything.
  shown_.clear();
}

std::string LiveScreen::update(const StatusModel& model) {
  std::vector<std::string> screen = lines(model, true, size_);
  std::string out;
  if (screen.size() != shown_.size()) {
    out = kHomeAndClear;
    for (const std::string& line : screen) out += line + "\n";
  } else {
    for (size_t i = 0; i < screen.size(); ++i) {
      // The new text overwrites the old, and clearing to the end of the line removes what a longer
      // old text would leave behind.
      if (screen[i] != shown_[i]) out += cursorAt(i) + screen[i] + kClearToEndOfLine;
    }
    if (!out.empty()) out += cursorAt(screen.size());  // where a full screen leaves it
  }
  shown_ = std::move(screen);
  return out;
}

}  // namespace host
