// The application object and its main loop.
#pragma once

#include <memory>

#include "platform/runtime/object.h"

namespace platform {

// The delegate's hooks, all called on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationWillFinishLaunching() {}
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
};

class Application : public Object {
 public:
  static Application& shared();

  const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // The main interface file connects the delegate through the outlet "delegate".
  bool setOutlet(const std::string& name, const std::shared_ptr<Object>& value) override;

  // Ends the application: applicationWillTerminate, then the process exits with status 0.
  // Work on other threads is not waited for. Main thread only.
  [[noreturn]] void terminate(const void* sender);

  // A quit request of the process to itself, acted on at the next turn of the main loop. One
  // made while launching ends the application before launching finishes: a copy that asks
  // itself to quit does no work first. Main thread only.
  void requestTermination();

 private:
  friend int applicationMain(int argc, char** argv);

  std::shared_ptr<ApplicationDelegate> delegate_;
  bool terminating_ = false;
  bool terminationRequested_ = false;
};

// Reads the main bundle's Info.plist, loads the main interface file that NSMainNibFile names
// (it creates and connects the delegate), connects the session bus, finishes launching and
// runs the main loop. SIGTERM, SIGINT and a session bus that closes under the process are
// quit requests that take the path of `terminate`. Returns only when the application cannot
// start, with a non-zero status, after logging one line that says why.
int applicationMain(int argc, char** argv);

}  // namespace platform
