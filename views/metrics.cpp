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
  explicit Exposition(const std::string& user) : user_(labelValue(user)) {}

  void metric(const char* name, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    name_ = name;
  }
  // One series of the last metric; `labels` already escaped, "" for none but the user.
  void sample(const std::string& labels, long long value) {
    text_ += name_ + "{user=\"" + user_ + "\"" + (labels.empty() ? "" : "," + labels) + "} " +
             std::to_string(value) + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string user_, name_, text_;
};

std::string what(const char* kind) {
  return std::string("what=\"") + kind + "\"";
}

// A timer's seconds, from its minutes.
std::optional<long long> timerSeconds(const std::optional<std::string>& timer) {
  const auto minutes = minutesOf(timer);
  return minutes ? std::optional<long long>(*minutes * 60LL) : std::nullopt;
}

// How many application series each kind shows: up to half of kMostApplications each, and the
// places one kind leaves go to the other, so that thousands of one kind never hide the other.
std::pair<size_t, size_t> seriesShares(size_t sleepApplications, size_t displayApplications) {
  const size_t half = kMostApplications / 2;
  size_t sleep = std::min(sleepApplications, half);
  size_t display = std::min(displayApplications, half);
  sleep += std::min(sleepApplications - sleep, kMostApplications - sleep - display);
  display += std::min(displayApplications - display, kMostApplications - sleep - display);
  return {sleep, display};
}

// The applications, those with the most rows first, then by name.
std::vector<std::string> byRowsThenName(const std::map<std::string, int>& rows) {
  std::vector<std::pair<int, std::string>> order;
  order.reserve(rows.size());
  for (const auto& [application, count] : rows) order.emplace_back(-count, application);
  std::sort(order.begin(), order.end());
  std::vector<std::string> names;
  names.reserve(order.size());
  for (auto& [count, application] : order) names.push_back(std::move(application));
  return names;
}

}  // namespace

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

std::string metricsExposition(const Status& status, const std::string& user) {
  const bool running = status.phase == Status::Phase::Running;
  Exposition out(user);
  out.metric("lumox_up",
             "1 while the Lumox module posts its polls, 0 once it has been silent for "
             "three intervals (or before its first poll).");
  out.sample("", running ? 1 : 0);
  out.metric("lumox_last_poll_timestamp_seconds", "When the last poll of the module came.");
  if (status.lastPoll.wall) out.sample("", status.lastPoll.wall);
  out.metric("lumox_sleep_prevented",
             "1 when something prevents system sleep (what=\"sleep\") or display sleep "
             "(what=\"display\").");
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
    if (order.size() > shown) {
      out.sample("app=\"other\"," + what(kind), static_cast<long long>(order.size() - shown));
    }
  }

  out.metric("lumox_sleep_timer_seconds",
             "The desktop's idle timer for system sleep (what=\"sleep\") and display sleep "
             "(what=\"display\"), in seconds; 0 is never.");
  if (running) {
    if (const auto system = timerSeconds(status.systemSleep)) out.sample(what("sleep"), *system);
    if (const auto display = timerSeconds(status.displaySleep)) {
      out.sample(what("display"), *display);
    }
  }
  out.metric("lumox_sleeps_in_seconds",
             "Seconds from the last poll until the idle timer would put the system "
             "(what=\"sleep\") or the display (what=\"display\") to sleep.");
  if (running) {
    if (status.systemSleepIn) out.sample(what("sleep"), *status.systemSleepIn);
    if (status.displaySleepIn) out.sample(what("display"), *status.displaySleepIn);
  }
  return out.text();
}

}  // namespace host
