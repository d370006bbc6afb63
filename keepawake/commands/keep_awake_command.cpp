#include "keepawake/commands/keep_awake_command.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keepawake/holder.h"
#include "keepawake/options.h"
#include "keepawake/time_limit.h"
#include "platform/base/duration.h"
#include "platform/base/executable.h"
#include "platform/bus/bus_name.h"
#include "platform/desktop/desktop_notification.h"
#include "platform/glib/child_watch.h"
#include "platform/glib/handles.h"

namespace host {
namespace {

using keepawake::Options;
using platform::GObjectPtr;

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="qelo.LumoxKeepAwake">
    <method name="End"/>
  </interface>
</node>)xml";

// How long the offer to hold as long again stands, where the notification is never closed.
constexpr unsigned kOfferSeconds = 60 * 60;

void say(const std::string& text) {
  std::fprintf(stderr, "lumox-host: %s\n", text.c_str());
}

// The lines a host reads on standard output: "held SECONDS WHAT" (0 seconds: no limit) and
// "released". A reader that has gone costs nothing (SIGPIPE is ignored).
void tell(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    say(std::string("no D-Bus session bus (") + error->message + ")");
    g_error_free(error);
  }
  return bus;
}

GVariant* busCall(GDBusConnection* bus, const char* method, GVariant* parameters) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, parameters, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

// The session's one hold is whoever owns the bus name: claimed before the lock is taken, so
// two holds started at once leave one lock.
bool claimTheName(GDBusConnection* bus) {
  return platform::ownBusNameAlone(bus, keepawake::kBusName, 10000);
}

void releaseTheName(GDBusConnection* bus) {
  if (GVariant* reply = busCall(bus, "ReleaseName", g_variant_new("(s)", keepawake::kBusName))) {
    g_variant_unref(reply);
  }
}

std::string whatText(const Options& options) {
  return options.display ? "the system and the display" : "the system";
}

class Holding {
 public:
  Holding(GDBusConnection* bus, Options options)
      : bus_(bus),
        options_(std::move(options)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        notifier_(bus) {
    g_unix_signal_add(SIGINT, onSignal, this);
    g_unix_signal_add(SIGTERM, onSignal, this);
    notifier_.onAction([this](std::uint32_t id, const std::string& key) {
      if (id == notification_ && key == "extend") extend();
    });
    // Closed after its button was pressed, it ends nothing: the hold goes on.
    notifier_.onClosed([this](std::uint32_t id, std::uint32_t) {
      if (id == notification_ && !hold_) quit(0);
    });
  }
  ~Holding() {
    hold_.reset();
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    g_main_loop_unref(loop_);
  }

  int run() {
    const bool ownsName = options_.command.empty();
    if (ownsName && !claimTheName(bus_)) {
      say("Keep awake holds already in this session (lumox-host --keep-awake --toggle ends it)");
      return 1;
    }
    if (ownsName) exportEnd();
    if (!take()) return 1;
    if (!options_.command.empty() && !startCommand()) return 127;
    if (options_.withInput) {
      g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput,
                    this);
    }
    g_main_loop_run(loop_);
    letGo();
    return status_;
  }

 private:
  bool take() {
    const keepawake::Plan plan = keepawake::planForSession(bus_, options_.display);
    std::string whyNot;
    hold_ = keepawake::Hold::take(bus_, plan, keepawake::reasonText(options_), whyNot);
    if (!hold_) {
      say("cannot keep " + whatText(options_) + " awake: " + whyNot);
      return false;
    }
    if (!limit()) return false;
    const long long seconds = options_.seconds.value_or(0);
    tell("held " + std::to_string(seconds) + (options_.display ? " display" : " system"));
    say("keeping " + whatText(options_) + " awake" +
        (options_.seconds
             ? " for " + platform::durationText(seconds, platform::DurationWords::Exact)
             : "") +
        ", through " + plan.description() +
        (options_.command.empty() ? "" : ", while the command runs"));
    return true;
  }

  // The limit is armed once the hold is taken, and disarmed only once it is let go.
  bool limit() {
    if (!options_.seconds) return true;
    std::string whyNot;
    limit_ = keepawake::TimeLimit::arm(*options_.seconds, whyNot);
    if (!limit_) {
      hold_.reset();
      say("cannot keep " + whatText(options_) + " awake: " + whyNot);
      return false;
    }
    limitWatch_ = g_unix_fd_add(limit_->descriptor(), G_IO_IN, onTimeUp, this);
    return true;
  }

  void letGo() {
    if (limitWatch_) g_source_remove(limitWatch_);
    limitWatch_ = 0;
    const bool held = hold_ != nullptr;
    hold_.reset();
    limit_.reset();
    if (held) tell("released");
  }

  void quit(int status) {
    status_ = status;
    g_main_loop_quit(loop_);
  }

  void exportEnd() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, keepawake::kObjectPath, node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }

  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, GDBusMethodInvocation* call, gpointer self) {
    auto* holding = static_cast<Holding*>(self);
    holding->letGo();  // before the reply: the caller may look at once
    g_dbus_method_invocation_return_value(call, nullptr);
    holding->quit(0);
  }

  bool startCommand() {
    std::vector<const gchar*> argv;
    for (const std::string& word : options_.command) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    const platform::GObjectPtr<GSubprocess> command(
        g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDIN_INHERIT, &error));
    if (!command) {
      say("cannot run " + options_.command.front() + ": " + error->message);
      g_error_free(error);
      letGo();
      return false;
    }
    commandRuns_ = true;
    commandEnd_.watch(command.get(), [this](GSubprocess* ended) {
      commandRuns_ = false;
      quit(g_subprocess_get_if_exited(ended) ? g_subprocess_get_exit_status(ended)
                                             : 128 + g_subprocess_get_term_sig(ended));
    });
    return true;
  }

  static gboolean onSignal(gpointer self) {
    static_cast<Holding*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean onInput(gint fd, GIOCondition, gpointer self) {
    char buffer[256];
    if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
    static_cast<Holding*>(self)->quit(0);  // whoever runs it has ended, or has let go
    return G_SOURCE_REMOVE;
  }

  static gboolean onTimeUp(gint, GIOCondition, gpointer self) {
    auto* holding = static_cast<Holding*>(self);
    holding->limitWatch_ = 0;
    holding->timeUp();
    return G_SOURCE_REMOVE;
  }

  // The time is up: let go, and end, unless a command still runs (the hold only ended early)
  // or the user is offered to hold as long again.
  void timeUp() {
    letGo();
    say("the time is up: " + whatText(options_) + " may sleep again");
    if (commandRuns_) return;
    if (!options_.notify || !offerMore()) quit(0);
  }

  // A desktop notification with a button that holds as long again. Without a notification
  // server there is nobody to offer it to; one that does not show it ends the offer too.
  bool offerMore() {
    if (!notifier_.serverRuns()) return false;
    releaseTheName(bus_);  // holding nothing, this is not the session's hold
    const std::string time =
        platform::durationText(*options_.seconds, platform::DurationWords::Exact);
    platform::DesktopNotification offer;
    offer.appName = keepawake::kApplicationName;
    offer.icon = "lumox-idle";
    offer.summary = "Keep awake has ended";
    offer.body = "Lumox kept " + whatText(options_) + " awake for " + time + ".";
    offer.actions = {{"extend", "Keep awake for " + time + " more"}};
    return notifier_.send(offer, [this](std::optional<std::uint32_t> id) {
      if (!id) {
        quit(0);
        return;
      }
      notification_ = *id;
      offerTimer_ = g_timeout_add_seconds(kOfferSeconds, onOfferOver, this);
    });
  }

  static gboolean onOfferOver(gpointer self) {
    static_cast<Holding*>(self)->quit(0);
    return G_SOURCE_REMOVE;
  }

  // The same time again, as the session's hold, unless another has started meanwhile.
  void extend() {
    if (offerTimer_) g_source_remove(offerTimer_);
    offerTimer_ = 0;
    if (!claimTheName(bus_)) {
      say("Keep awake holds already in this session");
      quit(0);
      return;
    }
    if (!take()) quit(1);
  }

  GDBusConnection* bus_;
  Options options_;
  GMainLoop* loop_;
  std::unique_ptr<keepawake::Hold> hold_;
  std::unique_ptr<keepawake::TimeLimit> limit_;
  int status_ = 0;
  guint limitWatch_ = 0, offerTimer_ = 0, object_ = 0;
  platform::DesktopNotifier notifier_;
  std::uint32_t notification_ = 0;  // the offer shown now; 0 before the server answers
  platform::ChildWatch commandEnd_;
  bool commandRuns_ = false;
};

// --toggle: ends the session's hold where one runs; else starts one, in a session of its own
// so that it outlives this command (a bar's on-click returns), and says so once it holds.
int toggle(GDBusConnection* bus, const Options& options) {
  if (keepawake::nameRuns(bus, keepawake::kBusName)) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, keepawake::kBusName, keepawake::kObjectPath, keepawake::kInterface, "End", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (!reply) {
      say(std::string("cannot end the hold: ") + error->message);
      g_error_free(error);
      return 1;
    }
    g_variant_unref(reply);
    say("Keep awake has ended");
    return 0;
  }
  std::vector<std::string> words = {platform::ownExecutable().value_or("lumox-host"),
                                    "--keep-awake", "--notify"};
  if (options.seconds) words.push_back(std::to_string(*options.seconds) + "s");
  if (options.display) words.emplace_back("--display");
  std::vector<gchar*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  gint out = -1, err = -1;
  GError* error = nullptr;
  const auto ownSession = [](gpointer) { ::setsid(); };
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                ownSession, nullptr, &pid, nullptr, &out, &err, &error)) {
    say(std::string("cannot start the hold: ") + error->message);
    g_error_free(error);
    return 1;
  }
  // Its first line says that it holds; an end without one, why not.
  std::string line;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') line += c;
  ::close(out);
  if (line.rfind("held ", 0) == 0) {
    ::close(err);
    say("keeping " + whatText(options) + " awake" +
        (options.seconds
             ? " for " + platform::durationText(*options.seconds, platform::DurationWords::Exact)
             : "") +
        " (lumox-host --keep-awake --toggle ends it)");
    return 0;  // not waited for: it is the session's now
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(err, buffer, sizeof buffer)) > 0;) {
    if (::write(STDERR_FILENO, buffer, static_cast<size_t>(n)) < 0) break;
  }
  ::close(err);
  int wait = 0;
  ::waitpid(pid, &wait, 0);
  return WIFEXITED(wait) && WEXITSTATUS(wait) != 0 ? WEXITSTATUS(wait) : 1;
}

}  // namespace

int keepAwakeMain(const Options& options) {
  std::signal(SIGPIPE, SIG_IGN);
  GDBusConnection* bus = sessionBus();
  if (!bus) return 1;
  int status = 0;
  if (options.toggle) {
    status = toggle(bus, options);
  } else {
    Holding holding(bus, options);
    status = holding.run();
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return status;
}

}  // namespace host
