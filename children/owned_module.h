// The module as lumox-host's own child (--model --bundle): started from its bundle, its log
// passed on to standard error but for the routine lines of every poll (host/module_log.h), and
// ended by its own pid when asked, or when lumox-host ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "children/module_process.h"

namespace host {

class OwnedModule {
 public:
  // `onEnd` runs on the main loop when a module it started has ended.
  OwnedModule(std::string bundle, std::function<void()> onEnd);
  ~OwnedModule();  // ends the module if it runs
  OwnedModule(const OwnedModule&) = delete;
  OwnedModule& operator=(const OwnedModule&) = delete;

  // Starts the module; false, with a line on standard error, when it cannot be started.
  bool start();
  bool running() const { return process_ && process_->running(); }
  // Asks it to quit (SIGTERM), this one only.
  void stop();

 private:
  std::string bundle_;
  std::function<void()> onEnd_;
  std::unique_ptr<ModuleProcess> process_;
};

}  // namespace host
