/*
 * Writes the status, and the recorded counts where given, as metrics in one of two text formats.
 * metricsExposition drives a small builder: metric or counter writes the HELP and TYPE lines and
 * sets the current name, and the sample calls after it write their series under that name, so the
 * order of calls decides which metric a value belongs to. Several gauges keep their HELP and TYPE
 * but get no samples while the module is not running. Application series are ranked and capped,
 * and those past the cap go into one app="other" series for their kind.
 */
#include "views/metrics.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "status/status_model.h"

namespace host {
namespace {

class Exposition {
 public:
  // The user is escaped once, here; sample writes user_ as it stands.
  Exposition(const std::string& user, MetricsFormat format)
      : user_(labelValue(user)), format_(format) {}

  void metric(const char* name, const char* help) {
    describe(name, help, "gauge");
    name_ = name;
  }
  // A counter's samples are NAME_total in both formats; OpenMetrics names its family NAME.
  void counter(const std::string& name, const char* help) {
    // For "lumox_sleeps" the samples read lumox_sleeps_total in both formats, while TYPE and HELP
    // name lumox_sleeps in OpenMetrics and lumox_sleeps_total in Prometheus' format.
    name_ = name + "_total";
    describe(format_ == MetricsFormat::OpenMetrics ? name : name_, help, "counter");
  }
  // One series of the last metric; `labels` already escaped, "" for none but the user.
  void sample(const std::string& labels, long long value) {
    // With labels what="sleep" and value 1, the line is NAME{user="USER",what="sleep"} 1. The
    // comma is written only when labels follow the user.
    text_ += name_ + "{user=\"" + user_ + "\"" + (labels.empty() ? "" : "," + labels) + "} " +
             std::to_string(value) + "\n";
  }
  std::string text() const {
    // The end mark goes on the returned copy and not into text_, so it stays the last line even if
    // more samples are added and the text is read again.
    return format_ == MetricsFormat::OpenMetrics ? text_ + "# EOF\n" : text_;
  }

 private:
  // HELP escapes backslashes and line feeds; OpenMetrics escapes double quotes too, which
  // Prometheus' text format takes for an error.
  void describe(const std::string& family, const char* help, const char* type) {
    std::string escaped;
    for (const char* c = help; *c; ++c) {
      if (*c == '\\') {
        escaped += "\\\\";
      } else if (*c == '\n') {
        escaped += "\\n";
      } else if (*c == '"' && format_ == MetricsFormat::OpenMetrics) {
        escaped += "\\\"";
      } else {
        escaped += *c;
      }
    }
    text_ += "# HELP " + family + " " + escaped + "\n# TYPE " + family + " " + type + "\n";
  }

  std::string user_;
  MetricsFormat format_;
  std::string name_, text_;
};

// kind is not escaped, so it must be a plain word; the callers pass "sleep" or "display".
std::string what(const char* kind) {
  return std::string("what=\"") + kind + "\"";
}

// A timer's seconds, from its minutes.
std::optional<long long> timerSeconds(const std::optional<std::string>& timer) {
  // No minutes give no seconds, and the caller then writes no sample. The 60LL makes the product a
  // long long, so a large number of minutes does not overflow an int.
  const auto minutes = minutesOf(timer);
  return minutes ? std::optional<long long>(*minutes * 60LL) : std::nullopt;
}

// How many application series each kind shows: up to half of kMostApplications each, and the
// places one kind leaves go to the other, so that thousands of one kind never hide the other.
std::pair<size_t, size_t> seriesShares(size_t sleepApplications, size_t displayApplications) {
  // With 30 sleep and 4 display applications, the halves give 10 and 4; sleep then takes the 6
  // free places, which makes 16 and 4. With 30 of each it stays at 10 and 10. The two shares never
  // add up to more than kMostApplications, so the subtractions cannot wrap, and neither share
  // exceeds its own count.
  const size_t half = kMostApplications / 2;
  size_t sleep = std::min(sleepApplications, half);
  size_t display = std::min(displayApplications, half);
  sleep += std::min(sleepApplications - sleep, kMostApplications - sleep - display);
  display += std::min(displayApplications - display, kMostApplications - sleep - display);
  return {sleep, display};
}

// The applications, those with the most rows (or seconds) first, then by name.
template <typename Count>
std::vector<std::string> byRowsThenName(const std::map<std::string, Count>& rows) {
  // The count is negated so that one ascending sort puts the largest count first and equal counts
  // in name order: a with 2, b with 2 and c with 5 become (-5, c), (-2, a), (-2, b).
  std::vector<std::pair<Count, std::string>> order;
  order.reserve(rows.size());
  for (const auto& [application, count] : rows) order.emplace_back(-count, application);
  std::sort(order.begin(), order.end());
  std::vector<std::string> names;
  names.reserve(order.size());
  for (auto& [count, application] : order) names.push_back(std::move(application));
  return names;
}

// The record's counters. They count what the history keeps, so one falls when the recorder
// drops records past its days: Prometheus reads that as a reset.
void recordCounters(Exposition& out, const history::FleetCounts& counts) {
  out.counter("lumox_sleeps",
              "Sleeps in the history Lumox keeps (90 days unless the recorder is told "
              "otherwise); falls when old records are dropped.");
  out.sample("", counts.sleeps);
  out.counter("lumox_wakes",
              "The sleeps in the history whose wake is known, by what woke them (source); "
              "falls when old records are dropped.");
  for (const auto& [source, count] : counts.wakes) {
    out.sample("source=\"" + labelValue(source) + "\"", count);
  }
  out.counter("lumox_failed_suspends",
              "Suspends that the kernel began and gave up, in the history; falls when old "
              "records are dropped.");
  out.sample("", counts.failedSuspends);
  out.counter("lumox_held_while_away_seconds",
              "Seconds each application kept the system awake (what=\"sleep\") or the display "
              "on (what=\"display\") after the system timer ran out while nobody was there, in "
              "the history; at most 20 series, up to half of them for each kind, the longest "
              "first; the rest are summed under app=\"other\"; falls when old records are "
              "dropped.");
  // Summed by application before anything is ranked, because the shares depend on how many
  // different applications each kind has.
  std::map<std::string, std::int64_t> sleep, display;  // seconds by application
  for (const auto& [key, seconds] : counts.heldWhileAway) {
    (key.second == history::Kind::Display ? display : sleep)[key.first] += seconds;
  }
  const auto [sleepShown, displayShown] = seriesShares(sleep.size(), display.size());
  for (const auto& [kind, applications, shown] :
       {std::tuple{"sleep", &sleep, sleepShown}, std::tuple{"display", &display, displayShown}}) {
    const std::vector<std::string> order = byRowsThenName(*applications);
    // The loop goes on past the shown applications to add up their seconds, so the series of one
    // kind, with "other", still sum to that kind's total.
    std::int64_t rest = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      const std::int64_t seconds = applications->at(order[i]);
      if (i >= shown) {
        rest += seconds;
      } else {
        out.sample("app=\"" + labelValue(order[i]) + "\"," + what(kind), seconds);
      }
    }
    if (order.size() > shown) out.sample("app=\"other\"," + what(kind), rest);
  }
}

}  // namespace

// Works in one pass over the input, so a backslash added for one character is not escaped again.
// Text that is already escaped must not be passed in, or its backslashes double.
std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string metricsExposition(const Status& status, const std::string& user,
                              const std::optional<history::FleetCounts>& recorded,
                              MetricsFormat format) {
  const bool running = status.phase == Status::Phase::Running;
  Exposition out(user, format);
  out.metric("lumox_up",
             "1 while the Lumox module posts its polls, 0 once it has been silent for "
             "three intervals (or before its first poll).");
  // Written in either case, so a stopped module reads as 0 and not as a missing series.
  out.sample("", running ? 1 : 0);
  out.metric("lumox_last_poll_timestamp_seconds", "When the last poll of the module came.");
  // A zero time gets no sample, as it would read as a poll in 1970.
  if (status.lastPoll.wall) out.sample("", status.lastPoll.wall);
  out.metric("lumox_sleep_prevented",
             "1 when something prevents system sleep (what=\"sleep\") or display sleep "
             "(what=\"display\").");
  // Without a running module the flags are left out: a 0 would claim that nothing prevents sleep.
  if (running) {
    out.sample(what("sleep"), status.systemSleepPrevented ? 1 : 0);
    out.sample(what("display"), status.displaySleepPrevented ? 1 : 0);
  }

  // The rows by what they keep awake and by application, from the same reading as every view.
  const StatusModel model = modelOf(status, status.lastPoll);
  std::map<std::string, int> sleepApplications, displayApplications;  // rows by application
  size_t sleepRows = 0, displayRows = 0;
  for (const StatusModel::Row& row : model.rows) {
    const bool display = row.effect == kKeepsTheDisplayOn;
    (display ? displayRows : sleepRows) += 1;
    ++(display ? displayApplications : sleepApplications)[row.application];
  }
  out.metric("lumox_inhibitors",
             "How many of the report's rows keep the system awake "
             "(what=\"sleep\") or the display on (what=\"display\").");
  if (running) {
    out.sample(what("sleep"), static_cast<long long>(sleepRows));
    out.sample(what("display"), static_cast<long long>(displayRows));
  }
  out.metric("lumox_inhibitor_info",
             "1 for each application that keeps the system awake or the display on; at most 20 "
             "such series, up to half of them for each kind, those with the most rows first; "
             "the rest are counted under app=\"other\".");
  const auto [sleepShown, displayShown] =
      seriesShares(sleepApplications.size(), displayApplications.size());
  for (const auto& [kind, applications, shown] :
       {std::tuple{"sleep", &sleepApplications, sleepShown},
        std::tuple{"display", &displayApplications, displayShown}}) {
    const std::vector<std::string> order = byRowsThenName(*applications);
    for (size_t i = 0; i < shown; ++i) {
      out.sample("app=\"" + labelValue(order[i]) + "\"," + what(kind), 1);
    }
    // Here "other" holds how many applications were left out, not their rows: 25 sleep
    // applications and no display ones show 20 series and an "other" of 5.
    if (order.size() > shown) {
      out.sample("app=\"other\"," + what(kind), static_cast<long long>(order.size() - shown));
    }
  }

  out.metric("lumox_sleep_timer_seconds",
             "The desktop's idle timer for system sleep (what=\"sleep\") and display sleep "
             "(what=\"display\"), in seconds; 0 is never.");
  if (running) {
    // A timer set to 0 is still written, since the test is for a value being there and not for its
    // size.
    if (const auto system = timerSeconds(status.systemSleep)) out.sample(what("sleep"), *system);
    if (const auto display = timerSeconds(status.displaySleep)) {
      out.sample(what("display"), *display);
    }
  }
  out.metric("lumox_sleeps_in_seconds",
             "Seconds from the last poll until the idle timer would put the system "
             "(what=\"sleep\") or the display (what=\"display\") to sleep.");
  if (running) {
    // A missing time left gets no sample; a 0 would say that sleep is due at once.
    if (status.systemSleepIn) out.sample(what("sleep"), *status.systemSleepIn);
    if (status.displaySleepIn) out.sample(what("display"), *status.displaySleepIn);
  }
  // Not tied to running: these counts come from the history and hold while the module is silent.
  if (recorded) recordCounters(out, *recorded);
  return out.text();
}

}  // namespace host
