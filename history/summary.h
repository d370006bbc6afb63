// What the record says, summed up for a person: each application's time, the machine's sleeps,
// the times nobody was there and it did not sleep, and what is not known. Then the three views
// of it: a report to read, one JSON object, and a timeline drawn as SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/record.h"

namespace history {

struct ApplicationSummary {
  std::string app;
  Kind kind = Kind::Sleep;
  std::int64_t seconds = 0;  // the time of its spans together, overlaps counted once
  int times = 0;             // how many spans, those that touch counted as one
  std::int64_t longest = 0;
  std::string reason;  // of its last span
};

struct AwaySummary {
  PeriodSpan span;
  bool slept = false;               // it ended as the machine went to sleep
  std::vector<Span> heldBy;         // what held the machine after the timer ran out, clipped to it
  std::vector<PeriodSpan> unknown;  // the times within it that are not known
};

// A time the lid was closed: whether the machine slept within a minute of it, and what held
// the machine awake meanwhile, clipped to it.
struct LidSummary {
  PeriodSpan span;
  bool slept = false;
  std::vector<Span> heldBy;
};
// The machine sleeps this soon after the lid closes, or it stayed awake with the lid closed.
inline constexpr std::int64_t kSleepAfterLidSeconds = 60;

struct Summary {
  std::int64_t since = 0, until = 0;
  std::vector<ApplicationSummary> applications;  // the longest first
  std::vector<PeriodSpan> sleeps, unknown;
  std::vector<AwaySummary> away;
  std::vector<FailedSuspend> failedSuspends;
  std::vector<LidSummary> lidClosed;
};

Summary summarize(const Record& record);

// The report a person reads, in local time.
std::string reportText(const Summary& summary);
// The same as one JSON object; times in seconds since the epoch.
std::string reportJson(const Summary& summary);
// A timeline: a lane for each application, its spans in their kind's colour; sleeps shaded,
// away marked, what is not known hatched; an axis in local time.
std::string chartSvg(const Record& record, const Summary& summary);
// What a span cost the battery: "battery 82 % → 79 %, 0.4 % an hour"; empty where either end
// is not known.
std::string batteryText(const PeriodSpan& span);
// A suspend that failed, as the report says it: "suspend failed at 23:41: usb1 refused it (step
// suspend, error -16)"; with the date when `withDate`. The kernel's names as printable text.
std::string failedText(const FailedSuspend& failed, bool withDate);
// The time `spans` ({from, to}) cover together, overlaps counted once.
std::int64_t coveredSeconds(std::vector<std::pair<std::int64_t, std::int64_t>> spans);
// A moment as the report says it, local time: "23:10", with the date "18 Dec 23:10".
std::string clockText(std::int64_t at, bool withDate);
// The first `count` applications as a menu says them: "Steam kept it awake 6 h 10 min".
std::vector<std::string> topLines(const Summary& summary, size_t count);

}  // namespace history
