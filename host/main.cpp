// lumox-host: a terminal and status-bar host for the Lumox module. On a terminal it keeps one
// live screen of the module's status; --log prints every notification as it comes (the form
// for pipes); --json prints each as one JSON line; --waybar and --line print one line per
// change for status bars; --model prints the laid-out status model as JSON for an indicator that
// runs lumox-host as its child, and may start the module as its own; --rows prints every row
// of the next poll and ends; --kill asks the module to quit.
#include <glib-unix.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "children/module_log.h"
#include "children/owned_module.h"
#include "children/recorder_child.h"
#include "children/rows_in_terminal.h"
#include "history/commands/commands.h"
#include "history/commands/fleet_counts_reader.h"
#include "history/commands/last_day.h"
#include "history/last_day.h"
#include "host/command_line.h"
#include "hostlink/protocol.h"
#include "keepawake/commands/keep_awake_command.h"
#include "platform/base/account.h"
#include "platform/base/command_line.h"
#include "platform/base/executable.h"
#include "platform/base/whole_file.h"
#include "platform/bus/notification_center.h"
#include "status/app_icons.h"
#include "status/rows.h"
#include "status/shown_rows.h"
#include "status/status.h"
#include "status/status_model.h"
#include "views/bars.h"
#include "views/json.h"
#include "views/live_screen.h"
#include "views/metrics.h"
#include "views/model_json.h"
#include "views/notification_text.h"

namespace {

using Mode = host::View;

// This program, for the children it starts of itself.
std::string hostProgram() {
  return platform::ownExecutable().value_or("lumox-host");
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// The loop the host runs: a host whose standard output is gone (a bar that ended, a closed
// pipe) has nobody to show anything to, so it ends, with status 0.
GMainLoop* theLoop = nullptr;

void print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    g_main_loop_quit(theLoop);
  }
}

// The status views: the live screen, the bar lines and the metrics follow the module's state,
// and say when it stops posting.
class StatusView {
 public:
  StatusView(Mode mode, std::string textfile)
      : mode_(mode), textfile_(std::move(textfile)), started_(host::momentNow()) {
    if (metrics()) fleet_.emplace().take(recorded_);
  }

  void show() {
    if (metrics()) {
      const std::string text =
          host::metricsExposition(status_, user_, recorded_,
                                  mode_ == Mode::OpenMetrics ? host::MetricsFormat::OpenMetrics
                                                             : host::MetricsFormat::Prometheus);
      std::string whyNot;
      if (mode_ == Mode::OpenMetrics) {
        print(text);
      } else if (!platform::rewriteWhole(textfile_, text, whyNot)) {
        std::fprintf(stderr, "lumox-host: %s\n", whyNot.c_str());
      }
      return;
    }
    std::string text;
    const host::StatusModel& model = model_.at(status_, host::momentNow());
    // Most ticks, and polls that bring the same rows, change nothing a view shows: it is laid
    // out again only when what it shows changed.
    if (laidOut_ && laidOut_->model == model && laidOut_->lastDay == lastDay_) return;
    laidOut_ = LaidOut{model, lastDay_};
    if (mode_ == Mode::Live) {
      print(screen_.update(model));
      return;
    }
    if (mode_ == Mode::Model) {
      const auto icons = [this](const std::string& name) { return icons_.of(name); };
      std::string said = host::modelJson(model, icons, lastDay_, false);
      if (said == lastSaid_) return;
      lastSaid_ = std::move(said);
      print(host::modelJson(model, icons, lastDay_) + "\n");
      return;
    }
    text = mode_ == Mode::Waybar ? host::waybarLine(model) : host::barLine(model);
    if (text == lastLine_) return;
    lastLine_ = text;
    print(text + "\n");
  }

  // --model: the history's "Last 24 hours", worked out once a minute.
  void refreshLastDay() {
    lastDay_ = history::lastDayLines(host::momentNow().wall);
    show();
  }

  // The live screen fits the terminal: at the start, and whenever it is resized (SIGWINCH).
  void fitTerminal() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
    screen_.resize({size.ws_row, size.ws_col});
    shownRows_.setShown(std::max<size_t>(host::kMenuRows, size.ws_row));
    laidOut_.reset();  // the screen is drawn whole again
  }

  void data(const platform::Notification& notification) {
    if (!notification.userInfo()) return;
    // The metrics tell of every row; the other views show the first ones.
    const platform::PlistDictionary& payload = *notification.userInfo();
    setStatus(metrics() ? host::statusOf(payload, host::momentNow(), rowsReader_)
                        : host::statusOf(payload, host::momentNow(), shownRows_));
    show();
  }

  // A module that this host started: waited for from now, or not running from now.
  void moduleStarted() {
    started_ = host::momentNow();
    setStatus(host::Status{});
    show();
  }
  void moduleEnded() {
    setStatus(host::notRunning(status_));
    show();
  }

  // Once a second: a module that has not posted for three intervals is not running, and the
  // countdowns go on (a line is printed only when it changed).
  // The metrics are written after every poll and when the module stops, not each second, and
  // when the record's counts, read in the background once a minute, changed.
  void tick() {
    const host::Moment now = host::momentNow();
    const bool stopped = host::markNotRunningWhenSilent(status_, started_, now);
    if (stopped) model_.statusChanged();
    const bool counted = fleet_ && fleet_->take(recorded_);
    if (stopped || counted || !metrics()) show();
  }

 private:
  bool metrics() const { return mode_ == Mode::Textfile || mode_ == Mode::OpenMetrics; }

  void setStatus(host::Status status) {
    status_ = std::move(status);
    model_.statusChanged();
  }

  Mode mode_;
  std::string textfile_;
  std::string user_ = platform::userName();  // tells the metrics of several users apart
  host::Moment started_;
  host::Status status_;
  host::LiveScreen screen_;
  std::string lastLine_;
  host::RowsReader rowsReader_;
  // The views but the metrics read only the rows they show.
  host::ShownRowsReader shownRows_;
  // What the view last shown was laid out from.
  struct LaidOut {
    host::StatusModel model;
    std::vector<std::string> lastDay;
  };
  std::optional<LaidOut> laidOut_;
  host::CurrentModel model_;
  std::string lastSaid_;  // --model: the texts of the last line printed
  std::vector<std::string> lastDay_;
  host::ApplicationIcons icons_;
  std::optional<history::FleetCounts> recorded_;     // the metrics' counters of the record
  std::optional<history::FleetCountsReader> fleet_;  // the metrics only
};

// The commands of --model's standard input, one a line, and its end.
struct Commands {
  StatusView& view;
  host::OwnedModule* module;  // null without --bundle
  GMainLoop* loop;
  host::LineBuffer lines;

  void run(const std::string& command) {
    if (command == "start" && module) {
      if (!module->running() && module->start()) view.moduleStarted();
    } else if (command == "quit") {
      if (module && module->running()) {
        module->stop();  // its end says it is not running
        return;
      }
      auto& center = platform::DistributedNotificationCenter::defaultCenter();
      center.post(hostlink::kKillNotification, "", {}, true);
      view.moduleEnded();
    } else if (command == "rows") {
      // The menu's "and 1,980 more": every row, in a terminal.
      host::showRowsInTerminal(hostProgram(), "lumox-host");
    } else if (command == "chart") {
      std::string whyNot;
      if (!host::openLastDayChart(hostProgram(), whyNot)) {
        std::fprintf(stderr, "lumox-host: %s\n", whyNot.c_str());
      }
    }
  }

  static gboolean onInput(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Commands*>(data);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) {  // whoever ran it has closed its end, or has ended
      g_main_loop_quit(self->loop);
      return G_SOURCE_REMOVE;
    }
    for (const std::string& line : self->lines.append(std::string_view(buffer, n))) {
      self->run(line);
    }
    return G_SOURCE_CONTINUE;
  }
};

// --rows: the whole list of the next poll, however long, and the end. A module that has not
// polled within three intervals is not running.
int printAllRows(platform::DistributedNotificationCenter& center) {
  struct Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> text;
  } wait;
  center.addObserver(hostlink::kDataNotification, [&wait](const platform::Notification& n) {
    if (wait.text || !n.userInfo()) return;
    const host::Moment now = host::momentNow();
    wait.text = host::allRowsText(host::modelOf(host::statusOf(*n.userInfo(), now), now));
    g_main_loop_quit(wait.loop);
  });
  // Never earlier than three intervals, as g_timeout_add_seconds may be.
  g_timeout_add(host::kNotRunningAfterSeconds * 1000, quitLoop, wait.loop);
  g_unix_signal_add(SIGINT, quitLoop, wait.loop);
  g_unix_signal_add(SIGTERM, quitLoop, wait.loop);
  center.setClosedHandler([&wait] { g_main_loop_quit(wait.loop); });
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  if (!wait.text) {
    std::fprintf(stderr, "lumox-host: Lumox is not running (no poll came within %d seconds)\n",
                 host::kNotRunningAfterSeconds);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a pager that quits before the end takes no more
  std::fwrite(wait.text->data(), 1, wait.text->size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const host::Command command =
      host::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::time(nullptr));
  if (const auto* wrong = std::get_if<host::UsageError>(&command)) {
    return platform::usageError("lumox-host", wrong->message);
  }
  if (const auto* help = std::get_if<host::Help>(&command)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<host::Version>(command)) {
    std::printf("lumox-host %s\n", LUMOX_VERSION);
    return 0;
  }
  if (const auto* hold = std::get_if<keepawake::Options>(&command)) {
    return host::keepAwakeMain(*hold);
  }
  if (const auto* record = std::get_if<host::RecordOptions>(&command)) {
    return host::runRecorder(*record);
  }
  if (const auto* history = std::get_if<host::HistoryOptions>(&command)) {
    return host::runHistory(*history);
  }
  const host::ViewOptions& options = std::get<host::ViewOptions>(command);
  std::optional<Mode> mode = options.view;
  const std::string& textfile = options.textfile;
  const std::optional<std::string>& bundle = options.bundle;
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!mode) mode = terminal ? Mode::Live : Mode::Log;

  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    std::fprintf(stderr, "lumox-host: no D-Bus session bus (%s)\n",
                 center.connectionError().c_str());
    return 1;
  }
  if (*mode == Mode::Kill) {
    center.post(hostlink::kKillNotification, "", {}, true);
    center.flush(2000);
    return 0;
  }
  if (*mode == Mode::Rows) return printAllRows(center);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);  // a write to a gone reader fails, and print() ends the host
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  theLoop = loop;
  // A pipe whose reader has gone says so at once, also while the host has nothing to write.
  g_unix_fd_add(
      STDOUT_FILENO, static_cast<GIOCondition>(G_IO_ERR | G_IO_HUP),
      [](gint, GIOCondition, gpointer data) -> gboolean { return quitLoop(data); }, loop);
  StatusView view(*mode, textfile);
  std::optional<host::OwnedModule> module;
  std::optional<Commands> commands;
  std::optional<host::RecorderChild> recorder;
  if (*mode == Mode::Model) {
    if (bundle) module.emplace(*bundle, [&view] { view.moduleEnded(); });
    // The host that starts the module (GNOME's indicator) makes sure a recorder runs.
    if (bundle) recorder.emplace(hostProgram());
    view.refreshLastDay();
    g_timeout_add_seconds(
        history::kLastDayRefreshSeconds,
        [](gpointer data) -> gboolean {
          static_cast<StatusView*>(data)->refreshLastDay();
          return G_SOURCE_CONTINUE;
        },
        &view);
    commands.emplace(Commands{view, module ? &*module : nullptr, loop, {}});
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  Commands::onInput, &*commands);
  }
  if (*mode == Mode::Log || *mode == Mode::Json) {
    const bool json = *mode == Mode::Json;
    const auto show = [json, terminal](const platform::Notification& notification) {
      const std::string text = json ? host::notificationJson(notification)
                                    : host::describeNotification(notification, terminal);
      print(text + "\n");
    };
    center.addObserver(hostlink::kFeaturesNotification, show);
    center.addObserver(hostlink::kDataNotification, show);
    center.addObserver(hostlink::kKillNotification, show);
    if (!json) print("lumox-host: waiting for the module (Ctrl-C to stop)\n");
  } else {
    center.addObserver(hostlink::kDataNotification,
                       [&view](const platform::Notification& n) { view.data(n); });
    g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
          static_cast<StatusView*>(data)->tick();
          return G_SOURCE_CONTINUE;
        },
        &view);
    if (*mode == Mode::Live) {
      view.fitTerminal();
      g_unix_signal_add(
          SIGWINCH,
          [](gpointer data) -> gboolean {
            auto* resized = static_cast<StatusView*>(data);
            resized->fitTerminal();
            resized->show();
            return G_SOURCE_CONTINUE;
          },
          &view);
    }
    view.show();
    if (module && module->start()) view.moduleStarted();
  }

  g_unix_signal_add(SIGINT, quitLoop, loop);
  g_unix_signal_add(SIGTERM, quitLoop, loop);
  center.setClosedHandler([loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (*mode == Mode::Live) print("\n");
  return 0;
}
