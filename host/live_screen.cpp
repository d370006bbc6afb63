#include "host/live_screen.h"

#include "host/view.h"

namespace host {
namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kHomeAndClear = "\x1b[H\x1b[2J";

std::string mark(bool on) {
  return on ? "[x]" : "[ ]";
}

}  // namespace

std::string LiveScreen::frame(const StatusModel& model, bool bold) {
  const auto emphasis = [bold](const std::string& text) {
    return bold ? kBold + text + kPlain : text;
  };
  std::string screen = emphasis("Lumox: " + model.headline) + "\n";
  if (model.state == State::Waiting) return screen + "waiting for the module\n";
  if (model.state == State::NotRunning) {
    screen += "not running: no data for " + std::to_string(kNotRunningAfterSeconds) + " seconds";
    return screen + (model.lastPoll ? " (last poll " + clockText(model.lastPoll) + ")\n" : "\n");
  }
  screen += mark(model.systemSleepPrevented) + " sleep prevented   " +
            mark(model.displaySleepPrevented) + " display sleep prevented\n\n";
  for (const StatusModel::Row& row : model.rows) {
    const std::string detail = row.detail();
    screen += "  " + emphasis(row.application) + (detail.empty() ? "" : " — " + detail) + "\n";
  }
  if (!model.note.empty()) screen += "  " + model.note + "\n";
  screen += "\n";
  for (size_t i = 0; i < model.timers.size(); ++i) {
    screen += (i ? "   " : "") + model.timers[i].line();
  }
  screen += "\n";
  if (!model.systemCountdown.empty() || !model.displayCountdown.empty()) {
    const bool both = !model.systemCountdown.empty() && !model.displayCountdown.empty();
    screen += model.systemCountdown + (both ? "   " : "") + model.displayCountdown + "\n";
  }
  return screen + "last poll " + clockText(model.lastPoll) + "\n";
}

std::string LiveScreen::update(const StatusModel& model) {
  std::string screen = frame(model, true);
  if (screen == shown_) return "";
  shown_ = screen;
  return kHomeAndClear + screen;
}

}  // namespace host
