// lumox-host: a terminal host for the Lumox module. It shows every features announcement and
// data notification the module posts; --json prints each as one JSON line; --kill asks the
// module to quit.
#include <glib-unix.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/json.h"
#include "host/view.h"
#include "hostlink/protocol.h"
#include "platform/notification_center.h"

namespace {

void usage(FILE* to) {
  std::fputs(
      "usage: lumox-host [--json | --kill]\n"
      "  (none)  show each features announcement and data notification of the module\n"
      "  --json  print each notification as one JSON line\n"
      "  --kill  post qelo.LumoxKill, which ends the module, and exit\n",
      to);
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, killModule = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--kill") == 0) {
      killModule = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "lumox-host: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (json && killModule) {
    usage(stderr);
    return 2;
  }

  auto& center = platform::DistributedNotificationCenter::defaultCenter();
  if (!center.isConnected()) {
    std::fprintf(stderr, "lumox-host: no D-Bus session bus (%s)\n",
                 center.connectionError().c_str());
    return 1;
  }
  if (killModule) {
    center.post(hostlink::kKillNotification, "", {}, true);
    center.flush(2000);
    return 0;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool ansi = ::isatty(STDOUT_FILENO) == 1;
  const auto show = [json, ansi](const platform::Notification& notification) {
    const std::string text = json ? host::notificationJson(notification)
                                  : host::describeNotification(notification, ansi);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
  };
  center.addObserver(hostlink::kFeaturesNotification, show);
  center.addObserver(hostlink::kDataNotification, show);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, quitLoop, loop);
  g_unix_signal_add(SIGTERM, quitLoop, loop);
  center.setClosedHandler([loop] { g_main_loop_quit(loop); });
  if (!json) std::fputs("lumox-host: waiting for the module (Ctrl-C to stop)\n", stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
