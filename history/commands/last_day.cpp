#include "history/commands/last_day.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "history/store.h"

namespace host {
namespace {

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

}  // namespace host
