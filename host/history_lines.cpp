#include "host/history_lines.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "host/json.h"
#include "platform/base/xdg.h"

namespace host {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// Where the chart goes: the runtime folder (gone at logout), else beside the store.
std::optional<std::string> chartPath() {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/lumox-history-24h.svg";
  }
  const auto store = history::defaultStorePath();
  if (!store) return std::nullopt;
  return store->substr(0, store->rfind('/')) + "/history-24h.svg";
}

}  // namespace

std::vector<std::string> lastDayLines(std::int64_t now) {
  const auto path = history::defaultStorePath();
  struct stat info = {};
  if (!path || ::stat(path->c_str(), &info) != 0) return {};
  history::Store store(*path);
  std::string whyNot;
  if (!store.openForReading(whyNot)) return {};
  const auto record =
      store.read(now - kDaySeconds, now, history::LastPollMark::read(*path), whyNot);
  if (!record) return {};
  return history::topLines(history::summarize(*record), 3);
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
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    nullptr, nullptr, &status, &error) ||
      !g_spawn_check_wait_status(status, &error)) {
    whyNot = std::string("cannot draw the chart: ") + error->message;
    g_error_free(error);
    return false;
  }
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  const bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!opened) {
    whyNot = "cannot open " + *path + (error ? std::string(": ") + error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool historyTurnedOff() {
  const auto config = platform::configHome();
  return config && ::access((*config + "/lumox/no-history").c_str(), F_OK) == 0;
}

RecorderChild::RecorderChild(const std::string& hostProgram) {
  if (historyTurnedOff()) return;
  const gchar* argv[] = {hostProgram.c_str(), "--record", nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid_, &error)) {
    std::fprintf(stderr, "lumox: cannot start the recorder %s: %s\n", hostProgram.c_str(),
                 error->message);
    g_error_free(error);
    pid_ = 0;
    return;
  }
  watch_ = g_child_watch_add(pid_, onEnded, this);
}

void RecorderChild::onEnded(GPid pid, gint, gpointer self) {
  g_spawn_close_pid(pid);
  auto* child = static_cast<RecorderChild*>(self);
  child->pid_ = 0;
  child->watch_ = 0;
}

RecorderChild::~RecorderChild() {
  if (!pid_) return;
  g_source_remove(watch_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace host
