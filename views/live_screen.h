// The terminal host's live view: one screen that shows the status, fitted to the terminal, and
// redrawn in place when, and only when, what it shows changes.
#pragma once

#include <string>
#include <vector>

#include "status/status_model.h"

namespace host {

// The terminal's size in characters; 0 where it is not known, which bounds nothing.
struct TerminalSize {
  int rows = 0, columns = 0;
};

class LiveScreen {
 public:
  // The bytes that bring the terminal from the last screen to the one for `model`: the whole
  // screen anew when its lines are other than before, the lines that changed when only they
  // did, or nothing when it would look the same.
  std::string update(const StatusModel& model);
  // The terminal now has `size`: the next update draws the whole screen.
  void resize(TerminalSize size);

  // The screen for `model`, without the escape sequences that place it; with `bold`, the
  // headline and each row's application are bold. Fitted to `size`: the headline, the flags,
  // the timers and the countdowns always show, then as many rows as the rest of the screen
  // holds and how many more there are, every line cut to the width.
  static std::string frame(const StatusModel& model, bool bold, TerminalSize size = {});

 private:
  static std::vector<std::string> lines(const StatusModel& model, bool bold, TerminalSize size);

  TerminalSize size_;
  std::vector<std::string> shown_;
};

}  // namespace host
