/*
 * Keeps at most one running module as a child, passes its log on without the routine lines, and
 * tells its owner when it ends. It can be started again after an end.
 */
#include "children/owned_module.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "children/module_log.h"

namespace host {
namespace {

void passOn(const std::string& line) {
  const std::string withEnd = line + '\n';
  if (::write(STDERR_FILENO, withEnd.data(), withEnd.size()) < 0) {
    // lumox-host's own log is gone; the module's lines go with it.
  }
}

}  // namespace

OwnedModule::OwnedModule(std::string bundle, std::function<void()> onEnd)
    : bundle_(std::move(bundle)), onEnd_(std::move(onEnd)) {}

OwnedModule::~OwnedModule() {
  // Only sends SIGTERM and does not wait. `process_` is destroyed next, which ends the watching,
  // so `onEnd_` does not run for this stop.
  stop();
}

bool OwnedModule::start() {
  // An ended module's object stays in `process_` until the assignment below replaces it.
  if (running()) return true;
  const std::string executable = bundle_ + "/Contents/MacOS/Lumox";
  std::string whyNot;
  process_ = ModuleProcess::start(
      executable,
      [](const std::string& line) {
        if (!isRoutineModuleLine(line)) passOn(line);
      },
      [this](const ModuleProcess::End& end) {
        if (!end.clean) std::fprintf(stderr, "lumox-host: the module %s\n", end.how.c_str());
        onEnd_();
      },
      whyNot);
  if (!process_) {
    std::fprintf(stderr, "lumox-host: cannot start %s: %s\n", executable.c_str(), whyNot.c_str());
    return false;
  }
  return true;
}

void OwnedModule::stop() {
  if (process_) process_->stop();
}

}  // namespace host
