/*
 * Condenses a Record of held spans, periods and failed suspends into a Summary, and renders that
 * Summary as a text report, as JSON or as a few top lines. The working out is in summarize(): it
 * merges the spans of each application and kind, then matches each away and lid-closed period with
 * the sleeps, holders and unknown times that bear on it. The renderers read only the Summary, so
 * it has to be built first, and they rely on the order and clipping it left. Nothing is kept
 * between calls. Times are whole seconds of Unix time until clockText() turns them into local
 * time.
 */
#include "history/summary.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>

#include "history/wake.h"
#include "platform/base/duration.h"
#include "platform/base/text.h"
#include "platform/json/json.h"

namespace history {
namespace {

// "23:10–07:02"; with the dates where the span is a day or longer.
std::string range(std::int64_t from, std::int64_t to, bool withDate) {
  // The limit is a minute short of a day because the clock text drops seconds: 23:10:30 to
  // 23:10:00 the next day is 86370 s, and without dates both ends would read 23:10.
  withDate = withDate || to - from >= 24 * 60 * 60 - 60;
  return clockText(from, withDate) + "–" + clockText(to, withDate);
}

// Any kind other than Sleep is worded as holding the display.
const char* keptText(Kind kind) {
  return kind == Kind::Sleep ? "kept it awake" : "kept the display on";
}

// The spans of one application and kind: overlapping or touching spans are one.
struct Merged {
  // `seconds` is the sum of the joined stretches, `longest` the greatest of them and `times` how
  // many there were.
  std::int64_t seconds = 0, longest = 0;
  int times = 0;
};
// Sweeps the spans in order of start, growing one open stretch until a gap closes it. Spans 10–20,
// 20–30 and 40–45 give the stretches 10–30 and 40–45: 25 seconds, the longest 20, 2 times.
Merged merged(std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  Merged m;
  // An end before the start means that no stretch is open yet; flush() and the overlap test both
  // rely on it.
  std::int64_t from = 0, to = -1;
  const auto flush = [&] {
    // Only the opening state is skipped here. A span of zero length still counts as one time, with
    // no seconds.
    if (to < from) return;
    m.seconds += to - from;
    m.longest = std::max(m.longest, to - from);
    ++m.times;
  };
  for (const auto& [spanFrom, spanTo] : spans) {
    if (to >= from && spanFrom <= to) {
      // The later end wins, since a span may lie wholly inside the stretch already open.
      to = std::max(to, spanTo);
      continue;
    }
    flush();
    from = spanFrom;
    to = spanTo;
  }
  // The loop closes a stretch only when the next one begins, so the last is still open here.
  flush();
  return m;
}

// The spans of `record` that overlap [from, to], clipped to it, a span that goes on from the one
// before of the same holder one stretch. `longestSpan` bounds how early one may begin.
std::vector<Span> heldWithin(const Record& record, std::int64_t from, std::int64_t to,
                             std::int64_t longestSpan) {
  // Each entry is one stretch of one holder, in order of clipped start. Other holders' stretches
  // may overlap it; they are not merged with each other as merged() does.
  std::vector<Span> heldBy;
  // The spans are by their start: none that began before the longest could reach it counts.
  auto span =
      std::lower_bound(record.spans.begin(), record.spans.end(), from - longestSpan,
                       [](const Record::HeldSpan& s, std::int64_t at) { return s.from < at; });
  // The stretches by where they end, so that the one a span goes on from is found among those
  // that end as it begins: the last of them of the same holder.
  std::unordered_map<std::int64_t, std::vector<size_t>> endingAt;
  // The window is half open: a span that starts at `to` is out, as is one that ends at `from`.
  for (; span != record.spans.end() && span->from < to; ++span) {
    if (span->to <= from) continue;
    // Spans that began before the window all start at `from` once clipped. A continuation is
    // looked for by this clipped start.
    const std::int64_t heldFrom = std::max(span->from, from), heldTo = std::min(span->to, to);
    const Holder& holder = record.holders[span->holder];
    std::vector<size_t>* ending = nullptr;
    size_t same = SIZE_MAX, at = 0;
    // Only an exact match of end and start continues a stretch. For one holder, 10–20 and 20–30
    // become 10–30, while 10–20 and 21–30 stay two.
    if (const auto found = endingAt.find(heldFrom); found != endingAt.end()) {
      ending = &found->second;
      for (size_t i = 0; i < ending->size(); ++i) {
        const size_t stretch = (*ending)[i];
        // The highest index is the stretch begun last. The indices have to be compared, because
        // the removal below does not keep the list in order.
        if ((same == SIZE_MAX || stretch > same) && heldBy[stretch].holder == holder) {
          same = stretch;
          at = i;
        }
      }
    }
    if (same != SIZE_MAX) {
      // The stretch now ends elsewhere, so its index must leave the list of its old end, or a
      // later span starting there could wrongly continue it. Overwriting it with the last entry
      // and popping avoids shifting the rest.
      heldBy[same].to = heldTo;
      (*ending)[at] = ending->back();
      ending->pop_back();
    } else {
      same = heldBy.size();
      heldBy.push_back({holder, heldFrom, heldTo});
    }
    // Each stretch is listed under its current end and no other, whether it is new or was just
    // extended.
    endingAt[heldTo].push_back(same);
  }
  return heldBy;
}

std::string percentText(double percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%", percent);
  return text;
}

// "Steam kept it awake (Downloading)".
std::string heldText(const Span& held) {
  // The name and reason come from the applications, so both go through printable() before they
  // reach the text.
  std::string said = platform::printable(held.holder.app) + " " + keptText(held.holder.kind);
  if (!held.holder.reason.empty()) said += " (" + platform::printable(held.holder.reason) + ")";
  return said;
}

// What a stretch of an away time says: who held it, or nothing, or that it is not known.
std::string awayText(const AwaySummary& away, bool withDate) {
  // Walks from the moment the timer ran out to the end of the period, naming each held or unknown
  // stretch and filling the gaps between them with "nothing held it".
  const PeriodSpan& span = away.span;
  // A period shorter than its timer gives its own end, so the walk never starts beyond the period.
  // summarize() computes the same moment to clip the holders.
  const std::int64_t ranOut = std::min(span.from + span.timer, span.to);
  std::string text = "away " + range(span.from, span.to, withDate) + ": the system timer (" +
                     platform::durationText(span.timer, platform::DurationWords::MinutesNearest) +
                     ") ran out at " + clockText(ranOut, withDate);
  struct Stretch {
    std::int64_t from, to;
    std::string said;
  };
  std::vector<Stretch> stretches;
  for (const Span& held : away.heldBy) stretches.push_back({held.from, held.to, heldText(held)});
  // The holders' stretches arrive already clipped, but the unknown periods are whole, so they are
  // cut here to the time after the timer ran out.
  for (const PeriodSpan& unknown : away.unknown) {
    stretches.push_back(
        {std::max(unknown.from, ranOut), std::min(unknown.to, span.to), "nothing is known"});
  }
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
  // `cursor` is the moment up to which the text has accounted for the time. With the timer out at
  // 23:10, a holder from 23:30 to 23:50 and the end at 00:10, it goes 23:10, 23:50, and the gaps
  // 23:10–23:30 and 23:50–00:10 are said to be unheld.
  std::int64_t cursor = ranOut;
  for (const Stretch& stretch : stretches) {
    if (stretch.to <= stretch.from) continue;
    if (stretch.from > cursor) {
      text += "; from " + clockText(cursor, withDate) + " nothing held it until " +
              clockText(stretch.from, withDate);
    }
    text += "; ";
    // A stretch that starts as the timer runs out needs no start of its own: the sentence has just
    // given that time.
    if (stretch.from > ranOut) text += "from " + clockText(stretch.from, withDate) + " ";
    text += stretch.said + " until " + clockText(stretch.to, withDate);
    // Stretches may overlap, and a short one inside a long one must not pull the cursor back, or
    // held time would be reported as free.
    cursor = std::max(cursor, stretch.to);
  }
  // Time left after the last stretch was held by nobody; otherwise something lasted to the very
  // end and only the outcome is left to say.
  if (cursor < span.to) {
    text += "; from " + clockText(cursor, withDate) + " nothing held it";
    text += away.slept ? " until it slept" : " and it did not sleep";
  } else {
    text += away.slept ? "; then it slept" : "; it did not sleep";
  }
  if (const std::string battery = batteryText(span); !battery.empty()) text += "; " + battery;
  return text;
}

// A sleep's line: "23:41–07:00 (7 h 19 min), woken by the lid; battery 82 % → 79 %, …".
std::string sleepText(const PeriodSpan& sleep, bool withDate) {
  std::string text =
      range(sleep.from, sleep.to, withDate) + " (" +
      platform::durationText(sleep.to - sleep.from, platform::DurationWords::MinutesNearest) + ")";
  // Without a known wake the line gives just the times and, where both ends are known, the
  // battery.
  if (sleep.wake) text += ", woken by " + wokenBy(*sleep.wake);
  if (const std::string battery = batteryText(sleep); !battery.empty()) text += "; " + battery;
  return text;
}

// "23:10–23:40 (30 min): it stayed awake; Steam kept it awake (Downloading) 23:10–23:40".
std::string lidText(const LidSummary& lid, bool withDate) {
  const PeriodSpan& span = lid.span;
  std::string text =
      range(span.from, span.to, withDate) + " (" +
      platform::durationText(span.to - span.from, platform::DurationWords::MinutesNearest) + "): ";
  // Holders and battery are told only for a lid that closed without sleep following; summarize()
  // leaves `heldBy` empty for the others.
  if (lid.slept) return text + "it slept";
  text += "it stayed awake";
  for (const Span& held : lid.heldBy) {
    text += "; " + heldText(held) + " " + range(held.from, held.to, withDate);
  }
  if (lid.heldBy.empty()) text += "; nothing the record shows held it";
  if (const std::string battery = batteryText(span); !battery.empty()) text += "; " + battery;
  return text;
}

}  // namespace

// With device X, step Y and error 5 the line ends "X refused it (step Y, error 5)". The brackets
// appear only when a step or a nonzero error is known.
std::string failedText(const FailedSuspend& failed, bool withDate) {
  std::string text = "suspend failed at " + clockText(failed.at, withDate) + ": ";
  text += failed.device.empty() ? std::string("the kernel does not say which device refused it")
                                : platform::printable(failed.device) + " refused it";
  std::vector<std::string> details;
  if (!failed.step.empty()) details.push_back("step " + platform::printable(failed.step));
  if (failed.error && *failed.error != 0)
    details.push_back("error " + std::to_string(*failed.error));
  // The first detail opens the bracket and later ones follow a comma; the return closes it only if
  // it was opened.
  for (size_t i = 0; i < details.size(); ++i) text += (i ? ", " : " (") + details[i];
  return details.empty() ? text : text + ")";
}

// Counts each second once however many spans cover it, touching or not, in any order: 0–10, 5–20
// and 30–35 give 10 + 10 + 5 = 25.
std::int64_t coveredSeconds(std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
  std::sort(spans.begin(), spans.end());
  std::int64_t seconds = 0, reached = INT64_MIN;
  for (const auto& [from, to] : spans) {
    // Only the part beyond what earlier spans reached is new; a span wholly inside them adds
    // nothing.
    const std::int64_t start = std::max(from, reached);
    if (to > start) seconds += to - start;
    reached = std::max(reached, to);
  }
  return seconds;
}

// Local time by the machine's time zone, to the minute, so across a clock change the difference
// between two texts need not match the elapsed time.
std::string clockText(std::int64_t at, bool withDate) {
  const auto when = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, withDate ? "%d %b %H:%M" : "%H:%M", &local);
  return text;
}

// Empty unless the charge is known at both ends, so callers test for that before adding a
// separator. From 82 to 79 over 7.5 hours it gives "battery 82 % → 79 %, 0.4 % an hour"; a charge
// that rose or stayed level gets no rate.
std::string batteryText(const PeriodSpan& span) {
  if (!span.fromBattery || !span.toBattery) return "";
  const double from = span.fromBattery->percent, to = span.toBattery->percent;
  std::string text = "battery " + percentText(from) + " → " + percentText(to);
  const double hours = static_cast<double>(span.to - span.from) / 3600.0;
  // A rate over a few minutes says more of the gauge's steps than of the drain.
  if (from > to && hours >= 0.25) {
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1f %% an hour", (from - to) / hours);
    text += rate;
  }
  return text;
}

// Expects `record.spans` in order of start, which heldWithin() searches by, and each span's
// `holder` to be a valid index into `record.holders`.
Summary summarize(const Record& record) {
  Summary summary;
  summary.since = record.since;
  summary.until = record.until;
  // Each application and kind is one group, whatever its reasons.
  std::map<std::pair<std::string, Kind>, size_t> groupOf;
  // Parallel to `record.holders`: the group number of each holder. An application's holders of one
  // kind that differ only in reason share a number, so (A, Sleep, x), (A, Sleep, y), (B, Sleep, z)
  // give 0, 0, 1.
  std::vector<size_t> groupOfHolder;
  for (const Holder& holder : record.holders) {
    groupOfHolder.push_back(
        groupOf.emplace(std::pair(holder.app, holder.kind), groupOf.size()).first->second);
  }
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> groups(groupOf.size());
  // The end and start of the span that ended last in each group, for the reason shown as the last
  // one. The initial minimum loses to any real span.
  std::vector<std::pair<std::int64_t, std::int64_t>> lastEnd(groupOf.size(), {INT64_MIN, 0});
  std::vector<std::uint32_t> lastHolder(groupOf.size(), 0);
  std::int64_t longestSpan = 0;
  for (const Record::HeldSpan& span : record.spans) {
    const size_t group = groupOfHolder[span.holder];
    groups[group].emplace_back(span.from, span.to);
    // Compares by end, then by start; on a full tie the span later in the record wins.
    if (std::pair(span.to, span.from) >= lastEnd[group]) {
      lastEnd[group] = {span.to, span.from};
      lastHolder[group] = span.holder;
    }
    // Taken over all holders, as the lower bound on start times in heldWithin() has to hold for
    // every span.
    longestSpan = std::max(longestSpan, span.to - span.from);
  }
  for (const auto& [key, group] : groupOf) {
    // A holder may be listed without any span; its group is left out rather than shown with zero
    // times.
    if (groups[group].empty()) continue;
    const Merged m = merged(std::move(groups[group]));
    summary.applications.push_back({key.first, key.second, m.seconds, m.times, m.longest,
                                    record.holders[lastHolder[group]].reason});
  }
  // Longest total first. Equal totals keep the map's order, by application and then kind, so the
  // same record gives the same report.
  std::stable_sort(summary.applications.begin(), summary.applications.end(),
                   [](const ApplicationSummary& a, const ApplicationSummary& b) {
                     return a.seconds > b.seconds;
                   });
  // Sleeps and unknown periods are gathered in a pass of their own, because the away and lid
  // passes below search the complete lists.
  for (const PeriodSpan& period : record.periods) {
    if (period.period == Period::Slept) summary.sleeps.push_back(period);
    if (period.period == Period::Unknown) summary.unknown.push_back(period);
  }
  for (const PeriodSpan& period : record.periods) {
    if (period.period != Period::Away) continue;
    AwaySummary away{period, false, {}, {}};
    const std::int64_t ranOut = std::min(period.from + period.timer, period.to);
    for (const PeriodSpan& sleep : summary.sleeps) {
      // A sleep counts as the outcome of this away time if it begins between one second before its
      // end and kCoverSlackSeconds after it; the two need not meet to the second.
      if (sleep.from >= period.to - 1 && sleep.from <= period.to + kCoverSlackSeconds) {
        away.slept = true;
      }
    }
    // Only holders after the timer ran out matter: before that the machine was not yet due to
    // sleep.
    away.heldBy = heldWithin(record, ranOut, period.to, longestSpan);
    for (const PeriodSpan& unknown : summary.unknown) {
      // Kept whole when it overlaps at all; awayText() does the clipping.
      if (unknown.to > ranOut && unknown.from < period.to) away.unknown.push_back(unknown);
    }
    summary.away.push_back(std::move(away));
  }
  for (const PeriodSpan& period : record.periods) {
    if (period.period != Period::LidClosed) continue;
    LidSummary lid{period, false, {}};
    for (const PeriodSpan& sleep : summary.sleeps) {
      // Asleep with the lid still closed, and soon after it closed.
      if (sleep.from >= period.from && sleep.from <= period.to &&
          sleep.from <= period.from + kSleepAfterLidSeconds) {
        lid.slept = true;
      }
    }
    // A closed lid has no timer to wait out, so the holders are taken from the moment it closed.
    if (!lid.slept) lid.heldBy = heldWithin(record, period.from, period.to, longestSpan);
    summary.lidClosed.push_back(std::move(lid));
  }
  summary.failedSuspends = record.failedSuspends;
  return summary;
}

// The holders, sleeps, away and unknown sections say so when empty, while failed suspends and lid
// closings are left out altogether. Dates are added to the lines once the summary covers more than
// a day; the heading has them regardless.
std::string reportText(const Summary& summary) {
  const bool withDate = summary.until - summary.since > 24 * 60 * 60;
  std::string text = "Lumox history, " + clockText(summary.since, true) + " – " +
                     clockText(summary.until, true) + "\n\nWhat kept it awake\n";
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
  for (const PeriodSpan& sleep : summary.sleeps) text += "  " + sleepText(sleep, withDate) + "\n";
  if (!summary.failedSuspends.empty()) {
    text += "\nSuspends that failed\n";
    for (const FailedSuspend& failed : summary.failedSuspends) {
      text += "  " + failedText(failed, withDate) + "\n";
    }
  }
  if (!summary.lidClosed.empty()) {
    text += "\nLid closed\n";
    for (const LidSummary& lid : summary.lidClosed) text += "  " + lidText(lid, withDate) + "\n";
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

namespace {

// {fromPercent, toPercent, fromWh, toWh}, each null where not known; null where neither end is.
platform::Json batteryJson(const PeriodSpan& span) {
  using platform::Json;
  if (!span.fromBattery && !span.toBattery) return nullptr;
  const auto percent = [](const std::optional<Battery>& b) {
    return b ? Json(b->percent) : Json(nullptr);
  };
  // The charge in Wh may be missing even where the percentage is known, so it is tested
  // separately.
  const auto wh = [](const std::optional<Battery>& b) {
    return b && b->wh ? Json(*b->wh) : Json(nullptr);
  };
  return {{"fromPercent", percent(span.fromBattery)},
          {"toPercent", percent(span.toBattery)},
          {"fromWh", wh(span.fromBattery)},
          {"toWh", wh(span.toBattery)}};
}

// Times stay as Unix seconds, and names and reasons as recorded, without the printable() of the
// text report.
platform::Json heldByJson(const std::vector<Span>& heldBy) {
  platform::Json out = platform::Json::array();
  for (const Span& held : heldBy) {
    out.push_back({{"app", held.holder.app},
                   {"what", kindName(held.holder.kind)},
                   {"reason", held.holder.reason},
                   {"from", held.from},
                   {"to", held.to}});
  }
  return out;
}

}  // namespace

// Unlike the text report, every section is present, as an empty array if there is nothing in it.
// An away entry does not list its unknown stretches; they are found by comparing it with the
// top-level "unknown".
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
    away.push_back({{"from", span.span.from},
                    {"to", span.span.to},
                    {"timer", span.span.timer},
                    {"slept", span.slept},
                    {"heldBy", heldByJson(span.heldBy)},
                    {"battery", batteryJson(span.span)}});
  }
  Json sleeps = Json::array();
  for (const PeriodSpan& sleep : summary.sleeps) {
    // "wake" is null when what woke it is not known; otherwise it carries both the raw source and
    // device and the wording.
    sleeps.push_back({{"from", sleep.from},
                      {"to", sleep.to},
                      {"wake", sleep.wake ? Json{{"source", sleep.wake->source},
                                                 {"device", sleep.wake->device},
                                                 {"words", wakeWords(*sleep.wake)}}
                                          : Json(nullptr)},
                      {"battery", batteryJson(sleep)}});
  }
  Json failed = Json::array();
  for (const FailedSuspend& attempt : summary.failedSuspends) {
    // A missing error becomes null and a zero stays 0, whereas failedText() mentions neither.
    failed.push_back({{"at", attempt.at},
                      {"device", attempt.device},
                      {"step", attempt.step},
                      {"errno", attempt.error ? Json(*attempt.error) : Json(nullptr)}});
  }
  Json lids = Json::array();
  for (const LidSummary& lid : summary.lidClosed) {
    lids.push_back({{"from", lid.span.from},
                    {"to", lid.span.to},
                    {"slept", lid.slept},
                    {"heldBy", heldByJson(lid.heldBy)}});
  }
  return platform::jsonText({{"since", summary.since},
                             {"until", summary.until},
                             {"applications", std::move(applications)},
                             {"sleeps", std::move(sleeps)},
                             {"away", std::move(away)},
                             {"unknown", periods(summary.unknown)},
                             {"failedSuspends", std::move(failed)},
                             {"lidClosed", std::move(lids)}});
}

// Relies on summarize() having sorted the applications, so the first `count` are those that held
// longest. Fewer come back when there are fewer, and none for a count of 0.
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
