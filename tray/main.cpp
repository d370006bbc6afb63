// lumox-tray: Lumox in the panel. A StatusNotifierItem whose icon tells at a glance whether
// something keeps the machine or its display awake, whose menu lists what and why with the two
// sleep timers, and which starts the module when it starts.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "children/keep_awake_child.h"
#include "children/module_log.h"
#include "children/module_process.h"
#include "children/recorder_child.h"
#include "children/rows_in_terminal.h"
#include "history/commands/last_day.h"
#include "history/last_day.h"
#include "hostlink/protocol.h"
#include "platform/base/command_line.h"
#include "platform/base/executable.h"
#include "platform/base/xdg.h"
#include "platform/bus/bus_name.h"
#include "platform/bus/notification_center.h"
#include "platform/glib/handles.h"
#include "status/app_icons.h"
#include "status/shown_rows.h"
#include "status/status.h"
#include "status/status_model.h"
#include "tray/command_line.h"
#include "tray/keep_awake_menu.h"
#include "tray/last_day_section.h"
#include "tray/retry.h"
#include "tray/status_notifier.h"
#include "tray/tray_model.h"

namespace {

namespace fs = std::filesystem;

void usage(FILE* to) {
  std::fputs(
      "usage: lumox-tray [--bundle PATH] [--no-start] [--hide-when-idle] [--full-log]\n"
      "  Shows Lumox in the panel's tray and starts the module.\n"
      "  --bundle PATH  the Lumox.app to start (default: the one installed beside lumox-tray)\n"
      "  --no-start     do not start the module; show what a running one posts\n"
      "  --hide-when-idle  let the panel hide the icon while nothing keeps the machine awake\n"
      "                 (the item is Passive then; panels that hide such items hide it)\n"
      "  --full-log     pass on every line of the module's log, the routine ones of each poll\n"
      "                 too (by default only its errors and the report script's reach the log)\n"
      "  --version, --help\n"
      "  An option's argument follows it as the next word or after \"=\": --bundle=PATH\n",
      to);
}

fs::path ownDirectory() {
  return fs::path(platform::ownExecutable().value_or("")).parent_path();
}

// The module's bundle: where `cmake --install` puts it, or beside the tray in a build tree.
fs::path defaultBundle() {
  const fs::path here = ownDirectory();
  const fs::path installed = (here / LUMOX_INSTALLED_BUNDLE).lexically_normal();
  if (fs::exists(installed / "Contents/MacOS/Lumox")) return installed;
  const fs::path built = here.parent_path() / "Lumox.app";
  return fs::exists(built / "Contents/MacOS/Lumox") ? built : installed;
}

// The folder that holds the tray's own hicolor theme (icons and index.theme; some hosts search
// this folder alone): installed, or beside the tray in a build tree.
std::string iconThemePath() {
  const fs::path here = ownDirectory();
  for (const fs::path& candidate :
       {(here / LUMOX_INSTALLED_ICONS).lexically_normal(), here / "icons"}) {
    if (fs::exists(candidate / "hicolor/scalable/apps/lumox-idle.svg")) return candidate.string();
  }
  return "";
}

// lumox-host, which lists every row: beside the tray where installed, or in the build tree.
fs::path hostProgram() {
  const fs::path here = ownDirectory();
  const fs::path installed = here / "lumox-host";
  return fs::exists(installed) ? installed : here.parent_path() / "host/lumox-host";
}

// Qt's trays read the tooltip's body as rich text, GTK's as Pango markup (tray/tray_model.h).
tray::TooltipMarkup tooltipMarkupOfThisDesktop() {
  const std::set<std::string> desktops = platform::currentDesktops();
  return desktops.count("kde") || desktops.count("lxqt") ? tray::TooltipMarkup::RichText
                                                         : tray::TooltipMarkup::Pango;
}

// One tray a session: a second one (autostart and a user unit both, say) leaves at once.
bool claimTheTray(GDBusConnection* bus) {
  return platform::ownBusNameAlone(bus, "qelo.LumoxTray", 5000);
}

void passOn(const std::string& line) {
  const std::string withEnd = line + '\n';
  if (::write(STDERR_FILENO, withEnd.data(), withEnd.size()) < 0) {
    // The tray's own log is gone; the module's lines go with it.
  }
}

struct Options {
  fs::path bundle;
  bool start = true;
  bool everyLogLine = false;
  bool hideWhenIdle = false;
};

// The tray and the module it starts: the module is its child, shown as not running the moment
// it ends, and started again (after a backoff) when it crashed. One that was asked to quit
// (Quit, a kill notification, SIGTERM, or its own instance control when another copy runs: all
// end it with status 0) stays ended. A module that someone else started is followed through
// its notifications, and its silence tells that it stopped.
class Tray {
 public:
  Tray(GDBusConnection* bus, Options options, GMainLoop* loop)
      : options_(std::move(options)),
        loop_(loop),
        started_(host::momentNow()),
        notifier_(bus, iconThemePath(), [this](tray::MenuItem::Action a) { act(a); }) {
    refresh();
  }

  void data(const platform::Notification& notification) {
    if (!notification.userInfo()) return;
    setStatus(host::statusOf(*notification.userInfo(), host::momentNow(), rowsReader_));
    refresh();
  }

  // Whoever posted it, the module it reaches is meant to end.
  void killPosted() { quitAsked_ = true; }

  // Once a second: a module that has not posted for three intervals is not running, and the
  // countdowns go on, so a menu left open tells the truth (only what changed is signalled).
  void tick() {
    if (host::markNotRunningWhenSilent(status_, started_, host::momentNow())) {
      model_.statusChanged();
    }
    refresh();
  }

  // Starts the module: its own instance control keeps one copy running in the session. Its log
  // comes through the tray, which passes on what is not routine (host/module_log.h), or every
  // line with --full-log.
  void startModule() {
    quitAsked_ = false;
    const std::string executable = (options_.bundle / "Contents/MacOS/Lumox").string();
    std::string whyNot;
    module_ = host::ModuleProcess::start(
        executable,
        [this](const std::string& line) {
          if (options_.everyLogLine || !host::isRoutineModuleLine(line)) passOn(line);
        },
        [this](const host::ModuleProcess::End& end) { moduleEnded(end); }, whyNot);
    if (!module_) {
      std::fprintf(stderr, "lumox-tray: cannot start %s: %s\n", executable.c_str(), whyNot.c_str());
      return;
    }
    started_ = host::momentNow();
    setStatus(host::Status{});
    refresh();
  }

  // Ends the module the tray started, if it runs.
  void stopModule() {
    quitAsked_ = true;
    if (module_) module_->stop();
  }

 private:
  void moduleEnded(const host::ModuleProcess::End& end) {
    const bool crashed = !end.clean && !quitAsked_;
    if (!end.clean) std::fprintf(stderr, "lumox-tray: the module %s\n", end.how.c_str());
    setStatus(host::notRunning(status_));
    refresh();
    if (!crashed) return;
    const auto delay = restart_.schedule();
    std::fprintf(stderr, "lumox-tray: starting it again in %lld ms\n",
                 static_cast<long long>(delay.count()));
  }

  void refresh() {
    const host::StatusModel& model = model_.at(status_, host::momentNow());
    const tray::KeepAwakeState keepAwake = keepAwakeState();
    // Most ticks, and polls that bring the same rows, change nothing the tray shows: its menu and
    // tooltip are laid out again only when what they show changed.
    if (shown_ && shown_->model == model && shown_->lastDay == lastDay_ &&
        shown_->keepAwake == keepAwake) {
      return;
    }
    const auto iconOf = [this](const std::string& name) { return icons_.of(name); };
    tray::TrayView view =
        tray::trayView(model, iconOf, options_.hideWhenIdle, &rowIds_, tooltipMarkup_);
    tray::addLastDaySection(view, lastDay_);
    tray::addKeepAwake(view, keepAwake);
    notifier_.show(view);
    shown_ = Shown{model, lastDay_, keepAwake};
  }

  // Keep awake: the hold is the tray's child, `lumox-host --keep-awake`, and ends with it.
  tray::KeepAwakeState keepAwakeState() const {
    return {keepAwake_.holding(), keepAwake_.secondsLeft(),
            keepAwake_.holding() ? keepAwake_.display() : keepDisplay_};
  }

  bool keepAwakeAction(tray::MenuItem::Action action) {
    using Action = tray::MenuItem::Action;
    if (action == Action::KeepAwakeDisplay) {
      keepDisplay_ = !keepDisplay_;
    } else if (action == Action::KeepAwakeStop) {
      keepAwake_.stop();
    } else if (const auto time = tray::keepAwakeTimeOf(action)) {
      std::string whyNot;
      const std::optional<int> limit =
          time->seconds > 0 ? std::optional<int>(time->seconds) : std::nullopt;
      if (!keepAwake_.start(limit, keepDisplay_, whyNot)) {
        std::fprintf(stderr, "lumox-tray: cannot keep awake: %s\n", whyNot.c_str());
      }
    } else {
      return false;
    }
    refresh();
    return true;
  }

 public:
  // The history's "Last 24 hours", worked out once a minute.
  void refreshLastDay() {
    lastDay_ = history::lastDayLines(host::momentNow().wall);
    refresh();
  }

 private:
  void setStatus(host::Status status) {
    status_ = std::move(status);
    model_.statusChanged();
  }

  void act(tray::MenuItem::Action action) {
    if (keepAwakeAction(action)) return;
    if (action == tray::MenuItem::Action::Start) {
      restart_.cancel();
      startModule();
    } else if (action == tray::MenuItem::Action::ShowAllRows) {
      host::showRowsInTerminal(hostProgram().string(), "lumox-tray");
    } else if (action == tray::MenuItem::Action::OpenChart) {
      std::string whyNot;
      if (!host::openLastDayChart(hostProgram().string(), whyNot)) {
        std::fprintf(stderr, "lumox-tray: %s\n", whyNot.c_str());
      }
    } else if (action == tray::MenuItem::Action::Quit) {
      if (module_ && module_->running()) {
        stopModule();
      } else {  // a module that another host started
        auto& center = platform::DistributedNotificationCenter::defaultCenter();
        center.post(hostlink::kKillNotification, "", {}, true);
        center.flush(2000);
      }
      g_main_loop_quit(loop_);
    }
  }

  Options options_;
  GMainLoop* loop_;
  host::Moment started_;
  host::ApplicationIcons icons_;
  tray::RowIds rowIds_;
  const tray::TooltipMarkup tooltipMarkup_ = tooltipMarkupOfThisDesktop();
  host::Status status_;
  host::ShownRowsReader rowsReader_;
  host::CurrentModel model_;
  // What the view last shown was laid out from.
  struct Shown {
    host::StatusModel model;
    std::vector<std::string> lastDay;
    tray::KeepAwakeState keepAwake;
  };
  std::optional<Shown> shown_;
  tray::StatusNotifier notifier_;
  host::KeepAwakeChild keepAwake_{hostProgram().string(), [this] { refresh(); }};
  bool keepDisplay_ = false;  // the choice for the next hold
  std::unique_ptr<host::ModuleProcess> module_;
  std::vector<std::string> lastDay_;
  bool quitAsked_ = false;
  tray::Retry restart_{
      tray::Backoff(std::chrono::seconds(1), std::chrono::seconds(60), std::chrono::minutes(5)),
      [this] { startModule(); }};
};

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = tray::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    return platform::usageError("lumox-tray", *why);
  }
  const tray::TrayOptions& given = std::get<tray::TrayOptions>(parsed);
  if (given.help) {
    usage(stdout);
    return 0;
  }
  if (given.version) {
    std::printf("lumox-tray %s\n", LUMOX_VERSION);
    return 0;
  }
  Options options;
  options.start = given.start;
  options.everyLogLine = given.everyLogLine;
  options.hideWhenIdle = given.hideWhenIdle;
  const std::optional<fs::path> bundle =
      given.bundle ? std::optional(fs::absolute(*given.bundle)) : std::nullopt;
  options.bundle = bundle ? *bundle : defaultBundle();
  if (options.start && !fs::exists(options.bundle / "Contents/MacOS/Lumox")) {
    std::fprintf(stderr, "lumox-tray: no Lumox module at %s\n", options.bundle.c_str());
    return 1;
  }

  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    std::fprintf(stderr, "lumox-tray: no D-Bus session bus (%s)\n",
                 center.connectionError().c_str());
    return 1;
  }
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!claimTheTray(bus.get())) {
    std::fprintf(stderr, "lumox-tray: a Lumox tray runs already in this session\n");
    return 0;
  }
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> ownLoop(
      g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  GMainLoop* loop = ownLoop.get();
  {
    Tray tray(bus.get(), options, loop);
    center.addObserver(hostlink::kDataNotification,
                       [&tray](const platform::Notification& n) { tray.data(n); });
    center.addObserver(hostlink::kKillNotification,
                       [&tray](const platform::Notification&) { tray.killPosted(); });
    g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          static_cast<Tray*>(data)->tick();
          return G_SOURCE_CONTINUE;
        },
        &tray);
    if (options.start) tray.startModule();
    // The history: a recorder for the session, and the menu's last 24 hours.
    const host::RecorderChild recorder(hostProgram().string());
    tray.refreshLastDay();
    g_timeout_add_seconds(
        history::kLastDayRefreshSeconds,
        [](gpointer data) -> gboolean {
          static_cast<Tray*>(data)->refreshLastDay();
          return G_SOURCE_CONTINUE;
        },
        &tray);
    g_unix_signal_add(SIGINT, quitLoop, loop);
    g_unix_signal_add(SIGTERM, quitLoop, loop);
    center.setClosedHandler([loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    tray.stopModule();  // the tray's module ends with it
  }
  return 0;
}
