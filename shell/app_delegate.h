// The application's delegate: keeps one copy running, then builds and starts the module.
#pragma once

#include <atomic>
#include <memory>

#include "module/lumox.h"
#include "platform/runtime/application.h"
#include "platform/runtime/object.h"

// Holds the module and the window for the running application. The module is empty until
// applicationDidFinishLaunching stores it, so callers of module() must expect null before that.
class AppDelegate : public platform::Object, public platform::ApplicationDelegate {
 public:
  std::shared_ptr<Lumox> module() const { return _module.load(); }
  void setModule(std::shared_ptr<Lumox> module) { _module.store(std::move(module)); }
  std::shared_ptr<platform::Object> window() const { return _window.lock(); }
  void setWindow(const std::shared_ptr<platform::Object>& window) { _window = window; }

  bool setOutlet(const std::string& name, const std::shared_ptr<platform::Object>& value) override;

  void applicationWillFinishLaunching() override;
  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override;

 private:
  // Atomic, so one thread can replace the module while another takes its own reference.
  std::atomic<std::shared_ptr<Lumox>> _module;
  // Weak, so the delegate does not keep the window alive; window() gives null once it is gone.
  std::weak_ptr<platform::Object> _window;
};
