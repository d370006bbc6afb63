// The base of controllers that own an interface file. Nothing here shows a window.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/bundle.h"
#include "platform/runtime/object.h"

namespace platform {

class WindowController : public Object {
 public:
  // Called once the controller's window has loaded; the base does nothing.
  virtual void windowDidLoad() {}

 protected:
  // The bundle that holds the controller's class: every class lives in the application's own
  // executable, so this is the main bundle.
  std::shared_ptr<const Bundle> bundleForClass() const { return Bundle::mainBundle(); }
};

}  // namespace platform
