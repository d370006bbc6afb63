#include "history/commands/absence_notifier.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "history/commands/last_day.h"
#include "history/last_day.h"
#include "history/summary.h"

namespace host {
namespace {

// The store is read on the recorder's main loop: a reader's lock is waited for this long.
constexpr int kStoreBusyMilliseconds = 250;

}  // namespace

platform::DesktopNotification awayNotification(const history::AwayWord& word) {
  platform::DesktopNotification notification;
  notification.appName = "Lumox";
  notification.icon = "lumox-kept";
  notification.summary = history::awaySummaryText(word);
  notification.body = history::awayBodyText(word);
  notification.actions = {{kChartAction, history::kOpenChartLabel}};
  return notification;
}

AbsenceNotifier::AbsenceNotifier(GDBusConnection* session, long long leastSeconds,
                                 std::string hostProgram)
    : least_(leastSeconds), hostProgram_(std::move(hostProgram)), notifier_(session) {
  notifier_.onAction([this](std::uint32_t id, const std::string& key) {
    const auto shown = shown_.find(id);
    if (shown == shown_.end() || key != kChartAction) return;
    std::string whyNot;
    if (!openChart(hostProgram_, ChartWindow{shown->second.from, shown->second.to}, whyNot)) {
      std::fprintf(stderr, "lumox-host: cannot open the chart: %s\n", whyNot.c_str());
    }
  });
  notifier_.onClosed([this](std::uint32_t id, std::uint32_t) { shown_.erase(id); });
}

void AbsenceNotifier::polled(const history::Poll& poll) {
  if (const auto absence = history::absenceEnded(watch_, poll.wall, poll.idleSeconds)) {
    cameBack(*absence);
  }
}

void AbsenceNotifier::cameBack(const history::Absence& absence) {
  // No hold that long fits in a shorter absence; the store is not read for one.
  if (absence.to - absence.from < least_ || history::notificationsTurnedOff()) return;
  // A little before it too, so that an away time that began as the user left is read whole.
  const auto record = history::readRecord(absence.from - history::kAbsentAfterSeconds, absence.to,
                                          kStoreBusyMilliseconds);
  if (!record) return;
  const auto word = history::awayWord(history::summarize(*record), absence, least_);
  if (!word) return;
  notifier_.send(awayNotification(*word), [this, absence](std::optional<std::uint32_t> id) {
    if (id) shown_[*id] = absence;
  });
}

}  // namespace host
