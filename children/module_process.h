// The module as a host's child: started from its bundle, its log read line by line from its
// standard error, its end reported with how it ended, and stopped by its own pid (the child
// is not reaped before its end is reported, so the pid cannot name another process).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "children/module_log.h"
#include "platform/glib/child_watch.h"

namespace host {

class ModuleProcess {
 public:
  struct End {
    bool clean;       // exited with status 0: it was asked to quit (or another copy runs)
    std::string how;  // "exited with status 1", "killed by signal 11"
  };
  using LineHandler = std::function<void(const std::string& line)>;
  using EndHandler = std::function<void(const End& end)>;

  // Starts `executable`; nullptr with `whyNot` when it cannot be started. The handlers run on
  // the main loop; `onEnd` once, after the last line.
  static std::unique_ptr<ModuleProcess> start(const std::string& executable, LineHandler onLine,
                                              EndHandler onEnd, std::string& whyNot);
  // Stops reading and watching; the module itself goes on unless stopped first.
  ~ModuleProcess();
  ModuleProcess(const ModuleProcess&) = delete;
  ModuleProcess& operator=(const ModuleProcess&) = delete;

  // Asks the module to quit (SIGTERM), as a kill notification would, but only this one.
  void stop();
  bool running() const { return !ended_; }
  int pid() const;

 private:
  ModuleProcess(GSubprocess* process, LineHandler onLine, EndHandler onEnd);
  static gboolean onLog(gint fd, GIOCondition, gpointer self);
  void finish();

  GSubprocess* process_;
  LineHandler onLine_;
  EndHandler onEnd_;
  LineBuffer lines_;
  unsigned logSource_ = 0;
  platform::ChildWatch end_;
  bool logClosed_ = false, waited_ = false, ended_ = false;
};

}  // namespace host
