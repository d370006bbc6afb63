// The terminal host's live view: one screen that shows the status and is redrawn in place
// when, and only when, what it shows changes.
#pragma once

#include <string>

#include "host/status_model.h"

namespace host {

class LiveScreen {
 public:
  // The bytes that bring the terminal from the last screen to the one for `model`: the whole
  // screen anew, or nothing when it would look the same.
  std::string update(const StatusModel& model);

  // The screen for `model`, without the escape sequences that place it; with `bold`, the
  // headline and each row's application are bold.
  static std::string frame(const StatusModel& model, bool bold);

 private:
  std::string shown_;
};

}  // namespace host
