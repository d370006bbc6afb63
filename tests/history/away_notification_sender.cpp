// The recorder's word of one night, sent to the session bus's notification server as the user
// comes back: a store of that night written into $XDG_STATE_HOME (Steam held the machine past
// the system timer from 23:30 to 06:40, it slept at 06:41, the lid woke it at 07:02), then the
// polls of the return fed to the recorder's own AbsenceNotifier. Prints "shown" once the server
// has taken it, then serves its action (the chart, drawn by HOST) until standard input closes.
//
// Usage: away_notification_sender HOST
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "history/commands/absence_notifier.h"
#include "history/store.h"

namespace {

using history::Battery;
using history::Change;
using history::Period;

// 2026-12-18 23:10 UTC, when the user left.
constexpr std::int64_t kLeft = 1797635400;

Change period(Change::Type type, std::int64_t after, Period period, int timer, double percent) {
  Change change(type, kLeft + after, {}, period, timer);
  change.battery = Battery{percent, std::nullopt};
  return change;
}

std::vector<Change> night() {
  const history::Holder steam{"Steam", history::Kind::Sleep, "Downloading"};
  std::vector<Change> changes = {
      {Change::Type::Holders, kLeft - 600, {steam}, Period::Unknown, 0},
      period(Change::Type::Open, 0, Period::Away, 1200, 82),
      {Change::Type::Holders, kLeft + 27000, {}, Period::Unknown, 0},
      period(Change::Type::Close, 27060, Period::Away, 0, 80),
      period(Change::Type::Open, 27060, Period::Slept, 0, 80),
      period(Change::Type::Close, 28320, Period::Slept, 0, 79),
  };
  changes.back().wake = history::Wake{"lid", "PNP0C0D:00"};
  return changes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: away_notification_sender HOST\n", stderr);
    return 2;
  }
  const auto path = history::defaultStorePath();
  std::string whyNot;
  history::Store store(path.value_or(""));
  if (!path || !history::makeFolderOf(*path, whyNot) || !store.open(whyNot) ||
      !store.write(night(), whyNot)) {
    std::fprintf(stderr, "cannot write the night's store: %s\n", whyNot.c_str());
    return 1;
  }
  store.close();
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) {
    std::fputs("no session bus\n", stderr);
    return 1;
  }
  if (!platform::DesktopNotifier(session).serverRuns()) {
    std::fputs("no notification server\n", stderr);
    return 1;
  }
  struct Run {
    host::AbsenceNotifier notifier;
    GMainLoop* loop;
    bool told = false;
  } run{{session, 30 * 60, argv[1]}, g_main_loop_new(nullptr, FALSE)};
  run.notifier.polled({kLeft + 27000, 0, {}, 27000, 1200});  // away, before the sleep
  run.notifier.polled({kLeft + 28325, 0, {}, 5, 1200});      // back, just after the wake
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        if (r->told || r->notifier.shown() == 0) return G_SOURCE_CONTINUE;
        r->told = true;
        std::puts("shown");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_unix_fd_add(
      STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer loop) -> gboolean {
        char buffer[64];
        if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      run.loop);
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  g_object_unref(session);
  return run.told ? 0 : 1;
}
