#include "history/summary.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <map>

#include "platform/base/duration.h"
#include "platform/base/text.h"
#include "platform/json/json.h"

namespace history {
namespace {

// "23:10" within a day's report, "18 Dec 23:10" over longer ones.
std::string clock(std::int64_t at, bool withDate) {
  const auto when = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, withDate ? "%d %b %H:%M" : "%H:%M", &local);
  return text;
}

// "23:10–07:02"; with the dates where the span is a day or longer.
std::string range(std::int64_t from, std::int64_t to, bool withDate) {
  withDate = withDate || to - from >= 24 * 60 * 60 - 60;
  return clock(from, withDate) + "–" + clock(to, withDate);
}

const char* keptText(Kind kind) {
  return kind == Kind::Sleep ? "kept it awake" : "kept the display on";
}

// The spans of one application and kind: overlapping or touching spans are one.
struct Merged {
  std::int64_t seconds = 0, longest = 0;
  int times = 0;
};
Merged merged(std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  Merged m;
  std::int64_t from = 0, to = -1;
  const auto flush = [&] {
    if (to < from) return;
    m.seconds += to - from;
    m.longest = std::max(m.longest, to - from);
    ++m.times;
  };
  for (const auto& [spanFrom, spanTo] : spans) {
    if (to >= from && spanFrom <= to) {
      to = std::max(to, spanTo);
      continue;
    }
    flush();
    from = spanFrom;
    to = spanTo;
  }
  flush();
  return m;
}

// What a stretch of an away time says: who held it, or nothing, or that it is not known.
std::string awayText(const AwaySummary& away, bool withDate) {
  const PeriodSpan& span = away.span;
  const std::int64_t ranOut = std::min(span.from + span.timer, span.to);
  std::string text = "away " + range(span.from, span.to, withDate) + ": the system timer (" +
                     platform::durationText(span.timer, platform::DurationWords::MinutesNearest) +
                     ") ran out at " + clock(ranOut, withDate);
  struct Stretch {
    std::int64_t from, to;
    std::string said;
  };
  std::vector<Stretch> stretches;
  for (const Span& held : away.heldBy) {
    std::string said = platform::printable(held.holder.app) + " " + keptText(held.holder.kind);
    if (!held.holder.reason.empty()) said += " (" + platform::printable(held.holder.reason) + ")";
    stretches.push_back({held.from, held.to, said});
  }
  for (const PeriodSpan& unknown : away.unknown) {
    stretches.push_back(
        {std::max(unknown.from, ranOut), std::min(unknown.to, span.to), "nothing is known"});
  }
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
  std::int64_t cursor = ranOut;
  for (const Stretch& stretch : stretches) {
    if (stretch.to <= stretch.from) continue;
    if (stretch.from > cursor) {
      text += "; from " + clock(cursor, withDate) + " nothing held it until " +
              clock(stretch.from, withDate);
    }
    text += "; ";
    if (stretch.from > ranOut) text += "from " + clock(stretch.from, withDate) + " ";
    text += stretch.said + " until " + clock(stretch.to, withDate);
    cursor = std::max(cursor, stretch.to);
  }
  if (cursor < span.to) {
    text += "; from " + clock(cursor, withDate) + " nothing held it";
    text += away.slept ? " until it slept" : " and it did not sleep";
  } else {
    text += away.slept ? "; then it slept" : "; it did not sleep";
  }
  return text;
}

}  // namespace

Summary summarize(const Record& record) {
  Summary summary;
  summary.since = record.since;
  summary.until = record.until;
  // Each application and kind is one group, whatever its reasons.
  std::map<std::pair<std::string, Kind>, size_t> groupOf;
  std::vector<size_t> groupOfHolder;
  for (const Holder& holder : record.holders) {
    groupOfHolder.push_back(
        groupOf.emplace(std::pair(holder.app, holder.kind), groupOf.size()).first->second);
  }
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> groups(groupOf.size());
  std::vector<std::pair<std::int64_t, std::int64_t>> lastEnd(groupOf.size(), {INT64_MIN, 0});
  std::vector<std::uint32_t> lastHolder(groupOf.size(), 0);
  std::int64_t longestSpan = 0;
  for (const Record::HeldSpan& span : record.spans) {
    const size_t group = groupOfHolder[span.holder];
    groups[group].emplace_back(span.from, span.to);
    if (std::pair(span.to, span.from) >= lastEnd[group]) {
      lastEnd[group] = {span.to, span.from};
      lastHolder[group] = span.holder;
    }
    longestSpan = std::max(longestSpan, span.to - span.from);
  }
  for (const auto& [key, group] : groupOf) {
    if (groups[group].empty()) continue;
    const Merged m = merged(std::move(groups[group]));
    summary.applications.push_back({key.first, key.second, m.seconds, m.times, m.longest,
                                    record.holders[lastHolder[group]].reason});
  }
  std::stable_sort(summary.applications.begin(), summary.applications.end(),
                   [](const ApplicationSummary& a, const ApplicationSummary& b) {
                     return a.seconds > b.seconds;
                   });
  for (const PeriodSpan& period : record.periods) {
    if (period.period == Period::Slept) summary.sleeps.push_back(period);
    if (period.period == Period::Unknown) summary.unknown.push_back(period);
  }
  for (const PeriodSpan& period : record.periods) {
    if (period.period != Period::Away) continue;
    AwaySummary away{period, false, {}, {}};
    const std::int64_t ranOut = std::min(period.from + period.timer, period.to);
    for (const PeriodSpan& sleep : summary.sleeps) {
      if (sleep.from >= period.to - 1 && sleep.from <= period.to + kCoverSlackSeconds) {
        away.slept = true;
      }
    }
    // The spans are by their start: none that began before the longest could reach it counts.
    auto span =
        std::lower_bound(record.spans.begin(), record.spans.end(), ranOut - longestSpan,
                         [](const Record::HeldSpan& s, std::int64_t at) { return s.from < at; });
    for (; span != record.spans.end() && span->from < period.to; ++span) {
      if (span->to <= ranOut) continue;
      Span held{record.holders[span->holder], std::max(span->from, ranOut),
                std::min(span->to, period.to)};
      // A span that goes on from the one before of the same holder is the same stretch.
      auto same = std::find_if(away.heldBy.rbegin(), away.heldBy.rend(), [&](const Span& s) {
        return s.holder == held.holder && s.to == held.from;
      });
      if (same != away.heldBy.rend()) {
        same->to = held.to;
      } else {
        away.heldBy.push_back(std::move(held));
      }
    }
    for (const PeriodSpan& unknown : summary.unknown) {
      if (unknown.to > ranOut && unknown.from < period.to) away.unknown.push_back(unknown);
    }
    summary.away.push_back(std::move(away));
  }
  return summary;
}

std::string reportText(const Summary& summary) {
  const bool withDate = summary.until - summary.since > 24 * 60 * 60;
  std::string text = "Lumox history, " + clock(summary.since, true) + " – " +
                     clock(summary.until, true) + "\n\nWhat kept it awake\n";
  if (summary.applications.empty()) text += "  nothing the record shows\n";
  for (const ApplicationSummary& app : summary.applications) {
    text += "  " + platform::printable(app.app) + " " + keptText(app.kind) + " " +
            platform::durationText(app.seconds, platform::DurationWords::MinutesNearest) + ", " +
            std::to_string(app.times) + (app.times == 1 ? " time" : " times") + ", the longest " +
            platform::durationText(app.longest, platform::DurationWords::MinutesNearest);
    if (!app.reason.empty()) text += "; last: " + platform::printable(app.reason);
    text += "\n";
  }
  text += "\nSleeps\n";
  if (summary.sleeps.empty()) text += "  none\n";
  for (const PeriodSpan& sleep : summary.sleeps) {
    text += "  " + range(sleep.from, sleep.to, withDate) + " (" +
            platform::durationText(sleep.to - sleep.from, platform::DurationWords::MinutesNearest) +
            ")\n";
  }
  text += "\nAway\n";
  if (summary.away.empty()) text += "  never past the system timer\n";
  for (const AwaySummary& away : summary.away) text += "  " + awayText(away, withDate) + "\n";
  text += "\nNot known (Lumox, its recorder or the bus was not running)\n";
  if (summary.unknown.empty()) text += "  none\n";
  for (const PeriodSpan& unknown : summary.unknown) {
    text +=
        "  " + range(unknown.from, unknown.to, withDate) + " (" +
        platform::durationText(unknown.to - unknown.from, platform::DurationWords::MinutesNearest) +
        ")\n";
  }
  return text;
}

std::string reportJson(const Summary& summary) {
  using platform::Json;
  const auto periods = [](const std::vector<PeriodSpan>& list) {
    Json out = Json::array();
    for (const PeriodSpan& period : list) out.push_back({{"from", period.from}, {"to", period.to}});
    return out;
  };
  Json applications = Json::array();
  for (const ApplicationSummary& app : summary.applications) {
    applications.push_back({{"app", app.app},
                            {"what", kindName(app.kind)},
                            {"seconds", app.seconds},
                            {"times", app.times},
                            {"longest", app.longest},
                            {"reason", app.reason}});
  }
  Json away = Json::array();
  for (const AwaySummary& span : summary.away) {
    Json heldBy = Json::array();
    for (const Span& held : span.heldBy) {
      heldBy.push_back({{"app", held.holder.app},
                        {"what", kindName(held.holder.kind)},
                        {"reason", held.holder.reason},
                        {"from", held.from},
                        {"to", held.to}});
    }
    away.push_back({{"from", span.span.from},
                    {"to", span.span.to},
                    {"timer", span.span.timer},
                    {"slept", span.slept},
                    {"heldBy", std::move(heldBy)}});
  }
  return platform::jsonText({{"since", summary.since},
                             {"until", summary.until},
                             {"applications", std::move(applications)},
                             {"sleeps", periods(summary.sleeps)},
                             {"away", std::move(away)},
                             {"unknown", periods(summary.unknown)}});
}

std::vector<std::string> topLines(const Summary& summary, size_t count) {
  std::vector<std::string> lines;
  for (const ApplicationSummary& app : summary.applications) {
    if (lines.size() == count) break;
    lines.push_back(platform::printable(app.app) + " " + keptText(app.kind) + " " +
                    platform::durationText(app.seconds, platform::DurationWords::MinutesNearest));
  }
  return lines;
}

}  // namespace history
