#include "host/live_screen.h"

namespace host {
namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kHomeAndClear = "\x1b[H\x1b[2J";

std::string mark(bool on) {
  return on ? "[x]" : "[ ]";
}

}  // namespace

std::string LiveScreen::frame(const Status& status, bool bold) {
  const auto emphasis = [bold](const std::string& text) {
    return bold ? kBold + text + kPlain : text;
  };
  std::string screen = emphasis("Lumox: " + summary(status)) + "\n";
  if (status.phase == Status::Phase::Waiting) return screen + "waiting for the module\n";
  if (status.phase == Status::Phase::NotRunning) {
    screen += "not running: no data for " + std::to_string(kNotRunningAfterSeconds) + " seconds";
    return screen + (status.lastPoll ? " (last poll " + clockText(status.lastPoll) + ")\n" : "\n");
  }
  screen += mark(status.systemSleepPrevented) + " sleep prevented   " +
            mark(status.displaySleepPrevented) + " display sleep prevented\n\n";
  for (const Row& row : status.rows) {
    screen += "  [" + printable(row.icon) + "]  " + emphasis(printable(row.lead)) +
              printable(row.rest) + "\n";
  }
  if (status.rowsError) screen += "  (rows not readable: " + printable(*status.rowsError) + ")\n";
  if (status.rows.empty() && !status.rowsError) screen += "  nothing keeps the machine awake\n";
  screen += "\nsystem sleep: " + printable(status.systemSleep.value_or("not known")) +
            "   display sleep: " + printable(status.displaySleep.value_or("not known")) + "\n";
  return screen + "last poll " + clockText(status.lastPoll) + "\n";
}

std::string LiveScreen::update(const Status& status) {
  std::string screen = frame(status, true);
  if (screen == shown_) return "";
  shown_ = screen;
  return kHomeAndClear + screen;
}

}  // namespace host
