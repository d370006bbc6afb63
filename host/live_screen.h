// The terminal host's live view: one screen that shows the status and is redrawn in place
// when, and only when, what it shows changes.
#pragma once

#include <string>

#include "host/status.h"

namespace host {

class LiveScreen {
 public:
  // The bytes that bring the terminal from the last screen to the one for `status`: the whole
  // screen anew, or nothing when it would look the same.
  std::string update(const Status& status);

  // The screen for `status`, without the escape sequences that place it.
  static std::string frame(const Status& status, bool bold);

 private:
  std::string shown_;
};

}  // namespace host
