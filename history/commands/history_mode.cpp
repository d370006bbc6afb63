// lumox-host --history and --history-chart: the record read back, as a report, as JSON, or as a
// timeline in SVG. They only read the store, so they never wait on the recorder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "history/commands/commands.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "platform/base/whole_file.h"

namespace host {
namespace {

int fail(const std::string& line, int status) {
  std::fprintf(stderr, "lumox-host: %s\n", line.c_str());
  return status;
}

}  // namespace

int runHistory(const HistoryOptions& options) {
  const std::int64_t since = options.since, until = options.until;
  const bool json = options.json;
  const std::optional<std::string>& chart = options.chart;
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
