#include "platform/runtime/application.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/base/log.h"
#include "platform/bus/notification_center.h"
#include "platform/runtime/bundle.h"
#include "platform/runtime/interface_file.h"

namespace platform {
namespace {

constexpr int kFlushTimeoutMs = 500;

// A launcher may start the process with standard descriptors closed; the next descriptor
// opened (the bus socket) would then take the place of standard error and get the log.
void openMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

gboolean onQuitSignal(gpointer) {
  Application::shared().terminate(nullptr);
}

}  // namespace

Application& Application::shared() {
  // Held by a shared_ptr like every object an interface file can name.
  static const auto application = std::make_shared<Application>();
  return *application;
}

bool Application::setOutlet(const std::string& name, const std::shared_ptr<Object>& value) {
  if (name != "delegate") return false;
  auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(value);
  if (!delegate) return false;
  delegate_ = std::move(delegate);
  return true;
}

void Application::requestTermination() {
  if (terminationRequested_) return;
  terminationRequested_ = true;
  g_idle_add(onQuitSignal, nullptr);
}

void Application::terminate(const void*) {
  if (!terminating_) {
    terminating_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
  }
  // Let notifications already posted leave the process, then end it without running static
  // destructors: a poll may still be working on another thread.
  DistributedNotificationCenter::defaultCenter().flush(kFlushTimeoutMs);
  _exit(0);
}

int applicationMain(int, char**) {
  openMissingStandardDescriptors();
  // A host that has gone away must not kill the process through a write to a closed pipe.
  std::signal(SIGPIPE, SIG_IGN);

  const auto bundle = Bundle::mainBundle();
  if (!bundle) {
    log("Cannot start: the executable does not lie inside an application bundle "
        "(Name.app/Contents/MacOS/) with a readable Contents/Info.plist");
    return 1;
  }
  DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    log("Cannot start: no D-Bus session bus (" + center.connectionError() + ")");
    return 1;
  }
  Application& application = Application::shared();
  const auto mainInterface = bundle->infoString("NSMainNibFile");
  if (!mainInterface || !loadInterfaceFile(*bundle, *mainInterface, application)) {
    log("Cannot start: the main interface file named by NSMainNibFile in Info.plist could not "
        "be loaded");
    return 1;
  }

  center.setClosedHandler([] { Application::shared().terminate(nullptr); });
  g_unix_signal_add(SIGTERM, onQuitSignal, nullptr);
  g_unix_signal_add(SIGINT, onQuitSignal, nullptr);

  if (const auto& delegate = application.delegate()) {
    delegate->applicationWillFinishLaunching();
    if (application.terminationRequested_) application.terminate(nullptr);
    delegate->applicationDidFinishLaunching();
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace platform
