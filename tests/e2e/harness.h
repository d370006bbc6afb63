// End-to-end harness: a private session bus, copies of the built bundle, the module's process
// and a D-Bus client that watches and posts notifications.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dir_ptr.h"
#include "platform/base/unique_fd.h"
#include "platform/glib/handles.h"
#include "platform/values/plist_value.h"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A dbus-daemon of the test's own, with the system's session configuration; ended when
// destroyed or by stop(). `maxMessageSize` sets its limit for one message in place of the
// configuration's (dbus-daemon's own default is 32 MiB; Debian's session bus allows more).
class PrivateBus {
 public:
  explicit PrivateBus(std::optional<size_t> maxMessageSize = std::nullopt);
  ~PrivateBus();
  const std::string& address() const { return address_; }
  void stop();

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string configFile_;  // written for this daemon alone, when it has one
};

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A copy of the built Lumox.app in a temporary directory. Each copy gets an identifier of its
// own, so that tests running side by side (or a Lumox the user runs) never quit each other.
class BundleCopy {
 public:
  BundleCopy();
  // A further copy with the same identifier as `sibling`.
  static std::unique_ptr<BundleCopy> sameIdentifierAs(const BundleCopy& sibling);
  const std::string& identifier() const { return identifier_; }
  const std::string& path() const { return path_; }
  std::string executable() const { return path_ + "/Contents/MacOS/Lumox"; }
  std::string resource(const std::string& file) const {
    return path_ + "/Contents/Resources/" + file;
  }
  void removeResource(const std::string& file) const;
  void writeResource(const std::string& file, const std::string& contents) const;
  // Rewrites CFBundleIdentifier in Info.plist.
  void setIdentifier(const std::string& identifier);
  // Puts another program in the place of the executable.
  void replaceExecutable(const std::string& program) const;

 private:
  TempDir dir_;
  std::string path_;
  std::string identifier_;
};

// A child process of the test, its standard error in a file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& busAddress,
          const std::string& stderrPath);
  ~Process();  // kills and reaps it if it still runs
  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal) once it has ended within `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  void signal(int number) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Seen {
  std::string name;
  std::string object;
  std::optional<platform::PlistDictionary> userInfo;
  Clock::time_point at;
};

// A client of the private bus that records every notification of the module's interface.
class Observer {
 public:
  explicit Observer(const std::string& busAddress);
  ~Observer();

  const std::vector<Seen>& seen() const { return seen_; }
  std::vector<Seen> named(const std::string& name) const;
  // Dispatches incoming messages until `done` holds or `timeout` passes.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void pump(std::chrono::milliseconds duration);

  void post(const std::string& name, const std::string& object = "",
            const platform::PlistDictionary& userInfo = {});
  // Emits a signal with any body on the notification interface.
  void emitRaw(GVariant* body, const char* path = "/qelo/DistributedNotificationCenter");

 private:
  GMainContext* context_;
  platform::GObjectPtr<GDBusConnection> connection_;
  unsigned subscription_ = 0;
  std::vector<Seen> seen_;
};

// The messages of the module's log lines, without the date, time, name and ids.
std::vector<std::string> logMessages(const std::string& path);
// The whole file; what could be read when reading fails (a /proc file of a process that ended).
std::string readText(const std::string& path);

// Path of the built bundle and host.
std::string builtBundle();
std::string hostBinary();

}  // namespace e2e
