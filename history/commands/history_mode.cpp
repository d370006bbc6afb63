// lumox-host --history and --history-chart: the record read back, as a report, as JSON, or as a
// timeline in SVG. They only read the store, so they never wait on the recorder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "history/commands/commands.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "history/when.h"
#include "platform/base/whole_file.h"

namespace host {
namespace {

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "lumox-host: %s\n", line.c_str());
  return status;
}

}  // namespace

bool isHistoryCommand(const char* argument) {
  return std::strcmp(argument, "--history") == 0 || std::strcmp(argument, "--history-chart") == 0;
}

int runHistory(int argc, char** argv) {
  const std::int64_t now = std::time(nullptr);
  std::int64_t since = now - 24 * 60 * 60, until = now;
  bool json = false;
  std::optional<std::string> chart;
  if (std::strcmp(argv[1], "--history-chart") == 0) {
    if (argc < 3) return fail("--history-chart needs a FILE.svg (see lumox-host --help)", 2);
    chart = argv[2];
  }
  for (int i = chart ? 3 : 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && !chart) {
      json = true;
    } else if ((arg == "--since" || arg == "--until") && i + 1 < argc) {
      const auto moment = history::momentNamed(argv[++i], now);
      if (!moment) {
        return fail(arg +
                        " takes 24h, 7d, yesterday, today or a local date and time "
                        "(2026-12-18 23:00), not " +
                        argv[i],
                    2);
      }
      (arg == "--since" ? since : until) = *moment;
    } else {
      return fail("unknown option " + arg + " (see lumox-host --help)", 2);
    }
  }
  if (until <= since) return fail("--until must come after --since", 2);
  const auto path = history::defaultStorePath();
  if (!path) return fail("no home folder for the history", 1);

  std::optional<history::Record> record;
  struct stat info = {};
  if (::stat(path->c_str(), &info) != 0) {
    // No record yet: all of it is not known.
    record = history::Record{since, until, {}, {}, {{history::Period::Unknown, since, until, 0}}};
  } else {
    history::Store store(*path);
    std::string whyNot;
    if (!store.openForReading(whyNot)) return fail("cannot read " + *path + ": " + whyNot, 1);
    record = store.read(since, until, history::LastPollMark::read(*path), whyNot);
    if (!record) return fail("cannot read " + *path + ": " + whyNot, 1);
  }
  const history::Summary summary = history::summarize(*record);
  if (chart) {
    std::string whyNot;
    if (!platform::rewriteWhole(*chart, history::chartSvg(*record, summary), whyNot))
      return fail(whyNot, 1);
    return 0;
  }
  const std::string text =
      json ? history::reportJson(summary) + "\n" : history::reportText(summary);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace host
