/*
 * Has a child process draw the chart into an SVG file, then hands that file to the desktop's
 * default application. openChart picks the path and starts the child, onChartDrawn runs when the
 * child ends and launches the viewer, and onChartOpened hears how the launch went. openChart has
 * returned by then, so what the later steps need travels in heap objects that each callback takes
 * over and frees.
 */
#include "history/commands/last_day.h"

#include <gio/gio.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "history/store.h"
#include "platform/glib/child_watch.h"

namespace host {
namespace {

std::string localText(std::int64_t at, const char* format) {
  const auto when = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&when, &local);
  // The longer format in use fills 19 characters, as in 2026-12-18 23:10:05. A text past 31 would
  // leave the buffer's contents undefined, so a longer format needs a larger one.
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Where the chart goes: the runtime folder (gone at logout), else beside the store. A window's
// chart is named by its start, so that a viewer still showing another's keeps it.
std::optional<std::string> chartPath(const std::optional<ChartWindow>& window) {
  const std::string name = window
                               ? "history-" + localText(window->since, "%Y-%m-%d-%H%M%S") + ".svg"
                               : std::string("history-24h.svg");
  // Unset, empty or relative, the variable is passed over: the path must be absolute to become a
  // file URI later.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/lumox-" + name;
  }
  const auto store = history::defaultStorePath();
  if (!store) return std::nullopt;
  // Cuts the store's file name off: a store at /a/b/c puts the last day's chart at
  // /a/b/history-24h.svg.
  return store->substr(0, store->rfind('/')) + "/" + name;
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
struct ChartDrawing {
  std::string path;
  platform::ChildWatch end;
};

void onChartDrawn(std::unique_ptr<ChartDrawing> drawing, GSubprocess* process) {
  // Successful means an exit with status 0. GLib gives an exit status only for a child that exited
  // by itself, so the signal is asked about first.
  if (!g_subprocess_get_successful(process)) {
    std::fprintf(stderr, "lumox: cannot draw the chart (%s %d)\n",
                 g_subprocess_get_if_signaled(process) ? "killed by signal" : "exit status",
                 g_subprocess_get_if_signaled(process) ? g_subprocess_get_term_sig(process)
                                                       : g_subprocess_get_exit_status(process));
    return;
  }
  gchar* uri = g_filename_to_uri(drawing->path.c_str(), nullptr, nullptr);
  if (!uri) {
    std::fprintf(stderr, "lumox: cannot open %s\n", drawing->path.c_str());
    return;
  }
  // The launch ends after this function has freed `drawing`, so the callback gets its own copy of
  // the path.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, onChartOpened,
                                          new std::string(drawing->path));
  g_free(uri);
}

}  // namespace

std::vector<std::string> chartArguments(const std::string& path,
                                        const std::optional<ChartWindow>& window) {
  // The child resolves 24h against its own clock, and its --until defaults to that same moment.
  if (!window) return {"--history-chart", path, "--since", "24h"};
  constexpr const char* kMoment = "%Y-%m-%d %H:%M:%S";
  return {"--history-chart", path,
          "--since",         localText(window->since, kMoment),
          "--until",         localText(window->until, kMoment)};
}

bool openChart(const std::string& hostProgram, const std::optional<ChartWindow>& window,
               std::string& whyNot) {
  const auto path = chartPath(window);
  if (!path) {
    whyNot = "no folder for the chart";
    return false;
  }
  const std::vector<std::string> words = chartArguments(*path, window);
  std::vector<const gchar*> argv = {hostProgram.c_str()};
  // The pointers borrow from `words` and `hostProgram`, which must stay unchanged until the child
  // is started.
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  const platform::GObjectPtr<GSubprocess> process(
      g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error));
  if (!process) {
    whyNot = std::string("cannot draw the chart: ") + error->message;
    g_error_free(error);
    return false;
  }
  // From here the end callback owns the object, and with it the very watch that calls it: freeing
  // it in this function would drop the watch before the child ends.
  auto* drawing = new ChartDrawing{*path, {}};
  drawing->end.watch(process.get(), [drawing](GSubprocess* ended) {
    onChartDrawn(std::unique_ptr<ChartDrawing>(drawing), ended);
  });
  return true;
}

}  // namespace host
