/*
 * Registers the delegate under the name the interface file uses and takes the application through
 * launch. Surplus instances are asked to quit before launching finishes, and only afterwards is
 * the module built and its meters started.
 */
#include "shell/app_delegate.h"

#include "platform/runtime/bundle.h"
#include "platform/runtime/workspace.h"
#include "shell/instance_control.h"

namespace {
// The main interface file creates the delegate by this name.
const platform::ClassRegistration registration("AppDelegate",
                                               [] { return std::make_shared<AppDelegate>(); });
}  // namespace

bool AppDelegate::setOutlet(const std::string& name,
                            const std::shared_ptr<platform::Object>& value) {
  if (name != "window") return false;
  setWindow(value);
  return true;
}

void AppDelegate::applicationWillFinishLaunching() {
  const auto running = platform::Workspace::runningApplications();
  std::vector<std::optional<std::string>> identifiers;
  identifiers.reserve(running.size());
  for (const auto& application : running) identifiers.push_back(application->bundleIdentifier());
  const auto bundle = platform::Bundle::mainBundle();
  // The identifiers were filled in the order of `running`, one for each application, so the index
  // passed back picks the right one. Without a main bundle there is no own identifier, and nobody
  // is asked to quit.
  shell::controlInstances(identifiers, bundle ? bundle->bundleIdentifier() : std::nullopt,
                          [&](size_t index) { running[index]->terminate(); });
}

void AppDelegate::applicationDidFinishLaunching() {
  _module.store(std::make_shared<Lumox>()->init());
  _module.load()->startMeters();
}

void AppDelegate::applicationWillTerminate() {}
