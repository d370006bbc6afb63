#include "children/recorder_child.h"

#include <csignal>
#include <cstdio>

#include "history/last_day.h"

namespace host {

RecorderChild::RecorderChild(const std::string& hostProgram) {
  if (history::historyTurnedOff()) return;
  GError* error = nullptr;
  process_.reset(
      g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, hostProgram.c_str(), "--record", nullptr));
  if (!process_) {
    std::fprintf(stderr, "lumox: cannot start the recorder %s: %s\n", hostProgram.c_str(),
                 error->message);
    g_error_free(error);
  }
}

RecorderChild::~RecorderChild() {
  if (!process_) return;
  // GSubprocess signals only a child it has not reaped (one that ended early is not signalled,
  // nor another process that has its number since), and waiting for an ended one returns.
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

}  // namespace host
