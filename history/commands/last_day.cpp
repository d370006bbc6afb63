#include "history/commands/last_day.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "views/json.h"
#include "platform/base/xdg.h"

namespace host {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
// The hosts read the store on their main loop: a lock is not waited for longer than this.
constexpr int kMainLoopBusyMilliseconds = 50;

// Where the chart goes: the runtime folder (gone at logout), else beside the store.
std::optional<std::string> chartPath() {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/lumox-history-24h.svg";
  }
  const auto store = history::defaultStorePath();
  if (!store) return std::nullopt;
  return store->substr(0, store->rfind('/')) + "/history-24h.svg";
}

void onChartOpened(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::fprintf(stderr, "lumox: cannot open %s: %s\n", path->c_str(), error->message);
    g_error_free(error);
  }
}

// The chart is drawn by a child, so that neither the drawing nor the viewer's start holds up
// the host's main loop; what fails is said on standard error.
void onChartDrawn(GPid pid, gint status, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  g_spawn_close_pid(pid);
  GError* error = nullptr;
  if (!g_spawn_check_wait_status(status, &error)) {
    std::fprintf(stderr, "lumox: cannot draw the chart: %s\n", error->message);
    g_error_free(error);
    return;
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (!uri) {
    std::fprintf(stderr, "lumox: cannot open %s\n", path->c_str());
    return;
  }
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, onChartOpened, path.release());
  g_free(uri);
}

}  // namespace

std::vector<std::string> lastDayLines(std::int64_t now) {
  // The lines last read: a store that cannot be read now (a lock held a while) keeps them, and
  // the next minute tries again.
  static std::vector<std::string> last;
  const auto path = history::defaultStorePath();
  struct stat info = {};
  if (!path || ::stat(path->c_str(), &info) != 0) return last = {};
  history::Store store(*path);
  std::string whyNot;
  if (!store.openForReading(whyNot, kMainLoopBusyMilliseconds)) return last;
  const auto record =
      store.read(now - kDaySeconds, now, history::LastPollMark::read(*path), whyNot);
  if (!record) return last;
  return last = history::topLines(history::summarize(*record), 3);
}

std::string lastDayJsonMember(const std::vector<std::string>& lines) {
  std::string member = "\"history\":{\"title\":";
  member += jsonString(kLastDayTitle);
  member += ",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) member += ",";
    member += jsonString(lines[i]);
  }
  member += "],\"chart\":";
  member += jsonString(kOpenChartLabel);
  return member + "}";
}

bool openLastDayChart(const std::string& hostProgram, std::string& whyNot) {
  const auto path = chartPath();
  if (!path) {
    whyNot = "no folder for the chart";
    return false;
  }
  const gchar* argv[] = {
      hostProgram.c_str(), "--history-chart", path->c_str(), "--since", "24h", nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid, &error)) {
    whyNot = std::string("cannot draw the chart: ") + error->message;
    g_error_free(error);
    return false;
  }
  g_child_watch_add(pid, onChartDrawn, new std::string(*path));
  return true;
}

bool historyTurnedOff() {
  const auto config = platform::configHome();
  return config && ::access((*config + "/lumox/no-history").c_str(), F_OK) == 0;
}

RecorderChild::RecorderChild(const std::string& hostProgram) {
  if (historyTurnedOff()) return;
  GError* error = nullptr;
  process_.reset(
      g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, hostProgram.c_str(), "--record", nullptr));
  if (!process_) {
    std::fprintf(stderr, "lumox: cannot start the recorder %s: %s\n", hostProgram.c_str(),
                 error->message);
    g_error_free(error);
  }
}

RecorderChild::~RecorderChild() {
  if (!process_) return;
  // GSubprocess signals only a child it has not reaped (one that ended early is not signalled,
  // nor another process that has its number since), and waiting for an ended one returns.
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

}  // namespace host
