// lumox-host --record: follows the module's data notifications on the session bus and logind's
// PrepareForSleep on the system bus, and keeps what they tell in the history's store. One runs
// a session: it owns a bus name of its own, and holds the store's lock besides.
#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "history/commands/absence_notifier.h"
#include "history/commands/commands.h"
#include "history/commands/sleep_watch.h"
#include "history/last_day.h"
#include "history/recorder.h"
#include "history/store.h"
#include "hostlink/protocol.h"
#include "platform/base/executable.h"
#include "platform/bus/bus_name.h"
#include "platform/bus/notification_center.h"
#include "platform/glib/handles.h"
#include "status/status.h"
#include "status/status_model.h"

namespace host {
namespace {

constexpr const char* kRecorderBusName = "qelo.LumoxRecorder";

void say(const std::string& line) {
  std::fprintf(stderr, "lumox-host: %s\n", line.c_str());
}

// The session's one recorder owns kRecorderBusName; false when another does.
bool ownRecorderName(GDBusConnection* bus) {
  std::string whyNot;
  if (platform::ownBusNameAlone(bus, kRecorderBusName, 2000, &whyNot)) return true;
  if (!whyNot.empty()) say(std::string("cannot own ") + kRecorderBusName + ": " + whyNot);
  return false;
}

struct Recording {
  history::Recorder& recorder;
  Moment lastPoll;
  bool polled = false;
  GMainLoop* loop;
};

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace {

void addHolder(history::Poll& poll, const std::string& text) {
  StatusModel::Row read = readRow(text);
  if (read.effect == kKeepsTheSystemAwake) {
    poll.holders.push_back(
        {std::move(read.application), history::Kind::Sleep, std::move(read.reason)});
  } else if (read.effect == kKeepsTheDisplayOn) {
    poll.holders.push_back(
        {std::move(read.application), history::Kind::Display, std::move(read.reason)});
  }
}

// The rows' texts as `output` carries them: each entry after a "\r". Taken only where every
// entry is a row and they are as many as the rows (`height` tells): an entry of a report of
// its own with a "\r" in it, or an entry that is no row, sends the recorder to the archive.
bool addHoldersOfOutput(history::Poll& poll, const platform::PlistDictionary& payload) {
  const platform::PlistValue* output = payload.find(hostlink::kOutputKey);
  const platform::PlistValue* height = payload.find(hostlink::kHeightKey);
  const std::string* text = output ? output->as<std::string>() : nullptr;
  const int32_t* tall = height ? height->as<int32_t>() : nullptr;
  if (!text || !tall || *tall < hostlink::kHeightBase ||
      (*tall - hostlink::kHeightBase) % hostlink::kRowHeight != 0) {
    return false;
  }
  std::vector<std::string_view> rows;
  std::string_view rest = *text;
  while (!rest.empty()) {
    if (rest.front() != '\r') return false;
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find('\r'), rest.size());
    if (rest.substr(0, end).find('<') == std::string_view::npos) return false;
    rows.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (static_cast<int32_t>(rows.size()) != (*tall - hostlink::kHeightBase) / hostlink::kRowHeight) {
    return false;
  }
  for (std::string_view row : rows) addHolder(poll, std::string(row));
  return true;
}

}  // namespace

// The holders of a poll, as the views read its rows (host::readRow); a row that keeps nothing
// awake is none. They come from `output` where it tells them, which costs a poll a hundredth
// of reading the rows' archive; else from the archive.
history::Poll historyPollOf(const platform::PlistDictionary& payload, RowsReader& reader,
                            Moment now) {
  history::Poll poll;
  poll.wall = now.wall;
  poll.steady = now.steady;
  if (!addHoldersOfOutput(poll, payload)) {
    poll.holders.clear();
    std::string whyNot;
    if (payload.find(hostlink::kDataKey)) {
      if (const auto rows = reader.rowsOf(payload, whyNot)) {
        for (const Row& row : *rows) addHolder(poll, row.text);
      }
    }
  }
  if (const platform::PlistValue* idle = payload.find(hostlink::kIdleSecondsKey)) {
    if (const auto* seconds = idle->as<int32_t>(); seconds && *seconds >= 0) {
      poll.idleSeconds = *seconds;
    }
  }
  const platform::PlistValue* timer = payload.find(hostlink::kSystemSleepKey);
  const std::string* minutesText = timer ? timer->as<std::string>() : nullptr;
  if (const auto minutes = minutesOf(minutesText ? std::optional(*minutesText) : std::nullopt)) {
    poll.systemTimerSeconds = *minutes * 60;
  }
  return poll;
}

int runRecorder(const RecordOptions& options) {
  const int keepDays = options.keepDays;
  if (history::historyTurnedOff()) {
    say("the history is turned off ($XDG_CONFIG_HOME/lumox/no-history); no recorder runs");
    return 0;
  }
  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    say("no D-Bus session bus (" + center.connectionError() + ")");
    return 1;
  }
  platform::GObjectPtr<GDBusConnection> session(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session || !ownRecorderName(session.get())) {
    say("another recorder keeps this session's history; this one ends");
    return 0;
  }
  const auto path = history::defaultStorePath();
  if (!path) {
    say("no home folder for the history");
    return 1;
  }
  history::Store store(*path);
  history::LastPollMark mark(history::LastPollMark::pathOf(*path));
  // A folder that cannot be made or written now (read-only, full) ends nothing: the recorder
  // keeps the record in memory and tries again with each change.
  std::string whyNot;
  bool held = false;
  if (history::makeFolderOf(*path, whyNot) && !mark.open(whyNot, held) && held) {
    say("another recorder keeps " + *path + "; this one ends");
    return 0;
  }
  history::Recorder recorder(store, mark, keepDays, say);
  recorder.start(momentNow().wall);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Recording recording{recorder, {}, false, loop};
  std::optional<SleepWatch> sleepWatch;  // made once the system bus is there
  RowsReader reader;
  // What held the machine while the user was away is read back from the store at their return,
  // as --history reads it: the summary's rules of the timer and the lid apply as the report
  // applies them, and nothing of a night's spans is kept in memory for it.
  AbsenceNotifier absences(session.get(), options.notifyAfterSeconds,
                           platform::ownExecutable().value_or("lumox-host"));
  center.addObserver(hostlink::kDataNotification, [&](const platform::Notification& n) {
    if (!n.userInfo()) return;
    history::Poll poll = historyPollOf(*n.userInfo(), reader, momentNow());
    recording.lastPoll = {poll.wall, poll.steady};
    recording.polled = true;
    recorder.poll(poll);
    if (sleepWatch) sleepWatch->polled();
    absences.polled(poll);
    if (recorder.turnedAway()) {  // took the store while this one could not
      say("another recorder keeps " + *path + "; this one ends");
      g_main_loop_quit(loop);
    }
  });
  // A module silent for three intervals: from its last poll on, nothing is known.
  g_timeout_add_seconds(
      hostlink::kPollIntervalSeconds,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Recording*>(data);
        if (r->polled && momentNow().steady - r->lastPoll.steady >= kNotRunningAfterSeconds) {
          r->recorder.silent();
        }
        return G_SOURCE_CONTINUE;
      },
      &recording);
  platform::GObjectPtr<GDBusConnection> system(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  if (system) {
    sleepWatch.emplace(system.get(), recorder);
    recorder.setBatteryReader([&sleepWatch] { return sleepWatch->battery(); });
  } else {
    say("no system bus: the machine's sleeps show as times not known");
  }
  center.setClosedHandler([&] {
    recorder.silent();
    g_main_loop_quit(loop);
  });
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (recorder.pending() > 0) {
    say(std::string("ending with ") + std::to_string(recorder.pending()) +
        " changes the store could not take");
  }
  return 0;
}

}  // namespace host
