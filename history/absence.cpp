#include "history/absence.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "keepawake/options.h"
#include "platform/base/duration.h"
#include "platform/base/text.h"

namespace history {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

}  // namespace

std::optional<Absence> absenceEnded(AbsenceWatch& watch, std::int64_t wall,
                                    std::optional<int> idleSeconds) {
  if (idleSeconds && *idleSeconds >= kAbsentAfterSeconds) {
    // The idle time began when the user left; never before they were last back.
    if (!watch.left) watch.left = std::max(wall - *idleSeconds, watch.back);
    return std::nullopt;
  }
  if (!watch.left) return std::nullopt;
  // Back when the idle time began again; where it is not known, at this poll.
  const Absence absence{*watch.left,
                        std::max(wall - std::max(idleSeconds.value_or(0), 0), *watch.left)};
  watch.left.reset();
  watch.back = absence.to;
  return absence;
}

std::optional<AwayWord> awayWord(const Summary& summary, const Absence& absence,
                                 std::int64_t leastSeconds) {
  struct Held {
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    std::int64_t lastTo = 0;
    std::string reason;
  };
  std::map<std::string, Held> byApp;
  const auto take = [&](const Span& span) {
    if (keepawake::isOwnHold(span.holder.app, span.holder.reason)) return;
    const std::int64_t from = std::max(span.from, absence.from);
    const std::int64_t to = std::min(span.to, absence.to);
    if (to <= from) return;
    Held& held = byApp[span.holder.app];
    held.stretches.emplace_back(from, to);
    if (to >= held.lastTo) {
      held.lastTo = to;
      held.reason = span.holder.reason;
    }
  };
  // An application's display and sleep rows, and an away time with the lid closed, overlap:
  // each moment counts once.
  for (const AwaySummary& away : summary.away) {
    for (const Span& span : away.heldBy) take(span);
  }
  for (const LidSummary& lid : summary.lidClosed) {
    if (lid.slept) continue;
    for (const Span& span : lid.heldBy) take(span);
  }
  std::optional<AwayWord> word;
  for (const auto& [app, held] : byApp) {
    const std::int64_t seconds = coveredSeconds(held.stretches);
    if (seconds < leastSeconds || (word && seconds <= word->seconds)) continue;
    word = AwayWord{absence, app, held.reason, seconds, {Period::Away, absence.from, absence.to}};
  }
  if (!word) return word;
  // The battery at the ends of the first and the last span within the absence that tell it.
  std::vector<const PeriodSpan*> spans;
  for (const AwaySummary& away : summary.away) spans.push_back(&away.span);
  for (const LidSummary& lid : summary.lidClosed) spans.push_back(&lid.span);
  for (const PeriodSpan& sleep : summary.sleeps) spans.push_back(&sleep);
  const PeriodSpan *first = nullptr, *last = nullptr;
  for (const PeriodSpan* span : spans) {
    if (span->to <= absence.from || span->from >= absence.to) continue;
    if (span->fromBattery && (!first || span->from < first->from)) first = span;
    if (span->toBattery && (!last || span->to > last->to)) last = span;
  }
  if (first && last && first->from < last->to) {
    word->battery = {Period::Away, first->from, last->to, 0, first->fromBattery, last->toBattery};
  }
  return word;
}

std::string awaySummaryText(const AwayWord& word) {
  return "While you were away, " + platform::printable(word.app) + " kept the machine awake for " +
         platform::durationText(word.seconds, platform::DurationWords::MinutesNearest);
}

std::string awayBodyText(const AwayWord& word) {
  std::string text;
  // The application again, for a server that cuts the summary short (xfce4-notifyd shows some
  // thirty characters of it).
  if (!word.reason.empty()) {
    text = platform::printable(word.app) + ": " + platform::printable(word.reason) + "\n";
  }
  const bool withDate = word.absence.to - word.absence.from >= kDaySeconds;
  text +=
      "Away " + clockText(word.absence.from, withDate) + "–" + clockText(word.absence.to, withDate);
  if (const std::string battery = batteryText(word.battery); !battery.empty()) {
    text += "; " + battery;
  }
  return text;
}

}  // namespace history
