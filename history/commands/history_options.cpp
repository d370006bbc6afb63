/*
 * Holds the command-line grammar of the history commands and turns a parsed line into checked
 * options. Defaults come first, then each WHEN given replaces its end of the period, resolved
 * against the same `now`, and the order of the two ends is checked last. A wrong line comes back
 * as a message in place of options; nothing is printed here.
 */
#include "history/commands/history_options.h"

#include "history/when.h"

namespace host {
namespace {

constexpr const char* kWhen = "a WHEN: 24h, 7d, yesterday, today or a local date and time";

}  // namespace

const platform::Mode& historyMode() {
  static const platform::Mode mode = {
      {{"history"}, {"history-chart", "a FILE.svg"}},
      {{"since", kWhen}, {"until", kWhen}, {"json"}},
      false,
      "--history [--since WHEN] [--until WHEN] [--json]\n"
      "--history-chart FILE.svg [--since WHEN] [--until WHEN]\n",
      "  --history  report the history (the last 24 hours by default); --json as one JSON object\n"
      "  --history-chart FILE.svg  draw it as a timeline\n"
      "  --since WHEN, --until WHEN  what it covers; WHEN is 24h, 7d, yesterday, today, now or\n"
      "            a local date and time (2026-12-18 23:00)\n"};
  return mode;
}

std::variant<HistoryOptions, std::string> historyOptionsOf(const platform::ParsedArguments& given,
                                                           std::int64_t now) {
  HistoryOptions options;
  // The default start hangs on `now`, not on --until: an --until more than a day back needs a
  // --since too, or the order check below refuses it.
  options.since = now - 24 * 60 * 60;
  options.until = now;
  options.chart = given.argumentOf("history-chart");
  options.json = given.has("json");
  if (options.chart && options.json) return std::string("--json goes with --history");
  for (const char* name : {"since", "until"}) {
    const auto text = given.argumentOf(name);
    if (!text) continue;
    const auto moment = history::momentNamed(*text, now);
    if (!moment) {
      return "--" + std::string(name) +
             " takes 24h, 7d, yesterday, today or a local date and time (2026-12-18 23:00), "
             "not " +
             *text;
    }
    (name == std::string("since") ? options.since : options.until) = *moment;
  }
  // Equal moments are refused too, as the period would be empty.
  if (options.until <= options.since) return std::string("--until must come after --since");
  return options;
}

}  // namespace host
