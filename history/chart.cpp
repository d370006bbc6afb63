// The timeline as SVG, for a browser or rsvg-convert.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include "history/summary.h"
#include "history/wake.h"
#include "platform/base/text.h"

namespace history {
namespace {

constexpr int kWidth = 1200;
constexpr int kLabelWidth = 220;
constexpr int kRight = 20;
constexpr int kTop = 50;
constexpr int kLane = 22;
constexpr int kAxis = 40;
constexpr int kBatteryLanes = 3;   // the battery's band, as high as three lanes
constexpr int kBatteryMargin = 3;  // between the band's edges and 100 % or 0 %
constexpr size_t kLanes = 40;      // the applications shown, the longest first
constexpr size_t kLabelCharacters = 28;
constexpr const char* kSleepColour = "#d9822b";
constexpr const char* kDisplayColour = "#2b7bd9";
constexpr const char* kLidAwakeColour = "#7b5ea7";
constexpr const char* kLidSleptColour = "#c3b4dc";
constexpr const char* kBatteryColour = "#2e9e5b";
constexpr const char* kWakeColour = "#2f3b66";
constexpr const char* kFailedColour = "#c62828";

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string titled(const std::string& title) {
  return title.empty() ? "" : "<title>" + platform::markupEscaped(title) + "</title>";
}

// A mark of a moment on a lane, centred on (x, y): a triangle pointing up (what woke a sleep)
// or a diamond (a suspend that failed), outlined in white to stand out of the bar beneath.
std::string mark(double x, double y, bool diamond, const char* fill, const std::string& title) {
  const auto at = [](double px, double py) { return fixed(px) + "," + fixed(py) + " "; };
  const std::string points = diamond ? at(x, y - 7) + at(x + 5, y) + at(x, y + 7) + at(x - 5, y)
                                     : at(x - 5, y + 6) + at(x + 5, y + 6) + at(x, y - 7);
  return "<polygon points=\"" + points.substr(0, points.size() - 1) + "\" fill=\"" + fill +
         "\" stroke=\"#ffffff\">" + titled(title) + "</polygon>\n";
}

// The battery's charge where the record knows it, at the periods' ends, in time order: the runs
// of one line, broken where time between two values is not known rather than drawn across it.
using BatteryPoint = std::pair<std::int64_t, double>;
std::vector<std::vector<BatteryPoint>> batteryRuns(const Record& record, const Summary& summary) {
  std::vector<BatteryPoint> points;
  for (const PeriodSpan& period : record.periods) {
    if (period.fromBattery) points.emplace_back(period.from, period.fromBattery->percent);
    if (period.toBattery) points.emplace_back(period.to, period.toBattery->percent);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const BatteryPoint& a, const BatteryPoint& b) { return a.first < b.first; });
  std::vector<std::vector<BatteryPoint>> runs;
  for (const BatteryPoint& point : points) {
    const bool gap =
        !runs.empty() &&
        std::any_of(summary.unknown.begin(), summary.unknown.end(), [&](const PeriodSpan& unknown) {
          return unknown.from < point.first && unknown.to > runs.back().back().first;
        });
    if (runs.empty() || gap) runs.emplace_back();
    runs.back().push_back(point);
  }
  return runs;
}

struct Scale {
  std::int64_t since, until;
  double x(std::int64_t at) const {
    const double span = static_cast<double>(std::max<std::int64_t>(until - since, 1));
    const double share = static_cast<double>(std::clamp(at, since, until) - since) / span;
    return kLabelWidth + share * (kWidth - kLabelWidth - kRight);
  }
};

std::string rect(double x, double y, double width, double height, const std::string& fill,
                 const std::string& extra = "", const std::string& title = "") {
  const std::string open = "<rect x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" width=\"" +
                           fixed(std::max(width, 1.0)) + "\" height=\"" + fixed(height) +
                           "\" fill=\"" + fill + "\"" + extra;
  return title.empty() ? open + "/>\n" : open + ">" + titled(title) + "</rect>\n";
}

// The ticks of the axis, on round local times, at most a dozen.
std::string axis(const Scale& scale, int y) {
  static const std::int64_t steps[] = {900,   1800,  3600,  7200,   10800,
                                       21600, 43200, 86400, 172800, 604800};
  const std::int64_t range = scale.until - scale.since;
  std::int64_t step = steps[std::size(steps) - 1];
  for (std::int64_t candidate : steps) {
    if (range / candidate <= 12) {
      step = candidate;
      break;
    }
  }
  std::string svg;
  const auto since = static_cast<std::time_t>(scale.since);
  std::tm local{};
  ::localtime_r(&since, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  // From the local midnight before the start, in whole steps (mktime keeps a DST change right).
  for (int n = 0; n < 2000; ++n) {
    std::tm at = local;
    if (step < 86400) {
      at.tm_sec = static_cast<int>(n * step);
    } else {
      at.tm_mday += static_cast<int>(n * (step / 86400));
    }
    at.tm_isdst = -1;
    const std::time_t when = std::mktime(&at);
    if (when > scale.until) break;
    if (when < scale.since) continue;
    std::tm shown{};
    ::localtime_r(&when, &shown);
    char label[32];
    const bool midnight = shown.tm_hour == 0 && shown.tm_min == 0;
    std::strftime(label, sizeof label,
                  step >= 86400 ? "%a %d %b"
                  : midnight    ? "%d %b"
                                : "%H:%M",
                  &shown);
    const double x = scale.x(when);
    svg += "<line x1=\"" + fixed(x) + "\" y1=\"" + std::to_string(kTop - 6) + "\" x2=\"" +
           fixed(x) + "\" y2=\"" + std::to_string(y + 4) + "\" stroke=\"#bbb\"/>\n";
    svg += "<text x=\"" + fixed(x) + "\" y=\"" + std::to_string(y + 18) +
           "\" text-anchor=\"middle\">" + label + "</text>\n";
  }
  return svg;
}

}  // namespace

std::string chartSvg(const Record& record, const Summary& summary) {
  const Scale scale{record.since, record.until};
  const bool withDate = record.until - record.since > 24 * 60 * 60;
  // The lanes: the machine's own three; the lid's and the battery's where the record knows of
  // them, so that a desktop's chart has neither; then each application, the longest first.
  std::vector<std::string> apps;
  for (const ApplicationSummary& app : summary.applications) {
    if (std::find(apps.begin(), apps.end(), app.app) == apps.end()) apps.push_back(app.app);
  }
  const size_t more = apps.size() > kLanes ? apps.size() - kLanes : 0;
  if (more) apps.resize(kLanes);
  const std::vector<std::vector<BatteryPoint>> battery = batteryRuns(record, summary);
  const int lidLane = 3;
  const int batteryLane = lidLane + (summary.lidClosed.empty() ? 0 : 1);
  const int firstApp = batteryLane + (battery.empty() ? 0 : kBatteryLanes);
  const int lanes = firstApp + static_cast<int>(apps.size()) + (more ? 1 : 0);
  const int bottom = kTop + lanes * kLane;
  const int height = bottom + kAxis;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(kWidth) + " " + std::to_string(height) +
      "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n"
      "<defs><pattern id=\"unknown\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#ffffff\"/>"
      "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" stroke=\"#888888\" stroke-width=\"3\"/>"
      "</pattern></defs>\n" +
      rect(0, 0, kWidth, height, "#ffffff");
  svg +=
      "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">What kept it awake</text>\n";
  // The legend, each item as wide as its label (some 7 pixels a character); the marks only where
  // the chart has them.
  enum class Key { Box, Wake, Failed };
  struct Item {
    Key key;
    const char* fill;
    const char* label;
  };
  std::vector<Item> legend = {{Key::Box, kSleepColour, "kept the system awake"},
                              {Key::Box, kDisplayColour, "kept the display on"},
                              {Key::Box, "#c9cfe0", "asleep"},
                              {Key::Box, "#f2c14e", "away"},
                              {Key::Box, "url(#unknown)", "not known"}};
  if (std::any_of(summary.sleeps.begin(), summary.sleeps.end(),
                  [](const PeriodSpan& sleep) { return sleep.wake.has_value(); })) {
    legend.push_back({Key::Wake, kWakeColour, "what woke it"});
  }
  if (!summary.failedSuspends.empty())
    legend.push_back({Key::Failed, kFailedColour, "suspend failed"});
  int x = 300;
  for (const Item& item : legend) {
    svg += item.key == Key::Box ? rect(x, 10, 14, 14, item.fill, " stroke=\"#666\"")
                                : mark(x + 7, 17, item.key == Key::Failed, item.fill, "");
    svg += "<text x=\"" + std::to_string(x + 20) + "\" y=\"22\">" + item.label + "</text>\n";
    x += 40 + 7 * static_cast<int>(std::strlen(item.label));
  }
  // Across every lane: the sleeps shaded, the unknown hatched.
  for (const PeriodSpan& period : record.periods) {
    if (period.period == Period::Away || period.period == Period::LidClosed) continue;
    const double from = scale.x(period.from), to = scale.x(period.to);
    svg += rect(from, kTop, to - from, bottom - kTop,
                period.period == Period::Slept ? "#c9cfe0" : "url(#unknown)",
                period.period == Period::Unknown ? " opacity=\"0.6\"" : "");
  }
  // A lane's label, in the middle of the `high` lanes it takes, and the line beneath them.
  const auto laneLabel = [&](int lane, const std::string& name, const std::string& full,
                             int high = 1) {
    const int y = kTop + lane * kLane, below = y + high * kLane;
    svg += "<text x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" +
           std::to_string(y + 15 + (high - 1) * kLane / 2) + "\" text-anchor=\"end\"><title>" +
           platform::markupEscaped(full) + "</title>" + platform::markupEscaped(name) + "</text>\n";
    svg += "<line x1=\"" + std::to_string(kLabelWidth) + "\" y1=\"" + std::to_string(below) +
           "\" x2=\"" + std::to_string(kWidth - kRight) + "\" y2=\"" + std::to_string(below) +
           "\" stroke=\"#eee\"/>\n";
  };
  laneLabel(0, "asleep", "the machine slept");
  laneLabel(1, "away", "idle past the system timer");
  laneLabel(2, "not known", "no poll came");
  for (const PeriodSpan& period : record.periods) {
    if (period.period == Period::LidClosed) continue;
    const int lane = period.period == Period::Slept ? 0 : period.period == Period::Away ? 1 : 2;
    const char* fill = period.period == Period::Slept  ? "#8d99bf"
                       : period.period == Period::Away ? "#f2c14e"
                                                       : "url(#unknown)";
    const double from = scale.x(period.from), to = scale.x(period.to);
    svg += rect(from, kTop + lane * kLane + 3, to - from, kLane - 6, fill,
                period.period == Period::Unknown ? " stroke=\"#888\"" : "");
  }
  // The lid's closed spans, darker where the machine stayed awake with the lid closed.
  if (!summary.lidClosed.empty()) {
    laneLabel(lidLane, "lid closed", "the lid was closed");
    for (const LidSummary& lid : summary.lidClosed) {
      const double from = scale.x(lid.span.from), to = scale.x(lid.span.to);
      std::string title = "lid closed " + clockText(lid.span.from, withDate) + "–" +
                          clockText(lid.span.to, withDate) +
                          (lid.slept ? ": it slept within a minute" : ": it stayed awake");
      if (const std::string text = batteryText(lid.span); !text.empty()) title += "; " + text;
      svg += rect(from, kTop + lidLane * kLane + 3, to - from, kLane - 6,
                  lid.slept ? kLidSleptColour : kLidAwakeColour, "", title);
    }
  }
  // The battery's band: 100 % at its top and 0 % at its foot, each value known a dot.
  if (!battery.empty()) {
    const int top = kTop + batteryLane * kLane, high = kBatteryLanes * kLane;
    const auto y = [&](double percent) {
      return top + kBatteryMargin +
             (100 - std::clamp(percent, 0.0, 100.0)) / 100 * (high - 2 * kBatteryMargin);
    };
    laneLabel(batteryLane, "battery", "the battery's charge at the periods' ends", kBatteryLanes);
    // The scale, each label within the band: 100 % hangs from its line, 0 % stands on its own.
    for (const auto& [baseline, label] : {std::pair(y(100) + 7, "100 %"), std::pair(y(0), "0 %")}) {
      svg += "<text x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" + fixed(baseline) +
             "\" text-anchor=\"end\" font-size=\"9\" fill=\"#666\">" + label + "</text>\n";
    }
    svg += "<line x1=\"" + std::to_string(kLabelWidth) + "\" y1=\"" + fixed(y(50)) + "\" x2=\"" +
           std::to_string(kWidth - kRight) + "\" y2=\"" + fixed(y(50)) +
           "\" stroke=\"#ddd\" stroke-dasharray=\"4 4\"/>\n";
    for (const std::vector<BatteryPoint>& run : battery) {
      std::string points;
      for (const auto& [at, percent] : run) {
        // Appended piece by piece: GCC 12 takes a literal added to a temporary for an overlap.
        if (!points.empty()) points += ' ';
        points += fixed(scale.x(at));
        points += ',';
        points += fixed(y(percent));
      }
      if (run.size() > 1) {
        svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + kBatteryColour +
               "\" stroke-width=\"2\" stroke-linejoin=\"round\"/>\n";
      }
      for (const auto& [at, percent] : run) {
        svg += "<circle cx=\"" + fixed(scale.x(at)) + "\" cy=\"" + fixed(y(percent)) +
               "\" r=\"2.5\" fill=\"" + kBatteryColour + "\"/>\n";
      }
    }
  }
  // Each application's lane: its spans, those within half a pixel of each other as one.
  std::map<std::string, int> laneOf;
  for (size_t i = 0; i < apps.size(); ++i) {
    laneOf[apps[i]] = firstApp + static_cast<int>(i);
    laneLabel(firstApp + static_cast<int>(i), platform::cutText(apps[i], kLabelCharacters),
              apps[i]);
  }
  if (more) {
    laneLabel(lanes - 1, "and " + std::to_string(more) + " more", "not drawn");
  }
  std::vector<int> laneOfHolder;
  for (const Holder& holder : record.holders) {
    const auto lane = laneOf.find(holder.app);
    laneOfHolder.push_back(lane == laneOf.end() ? -1 : lane->second);
  }
  std::map<std::pair<int, Kind>, std::vector<std::pair<double, double>>> bars;
  for (const Record::HeldSpan& span : record.spans) {
    const int lane = laneOfHolder[span.holder];
    if (lane < 0) continue;
    auto& list = bars[{lane, record.holders[span.holder].kind}];
    const double from = scale.x(span.from), to = scale.x(span.to);
    if (!list.empty() && from <= list.back().second + 0.5) {
      list.back().second = std::max(list.back().second, to);
    } else {
      list.emplace_back(from, to);
    }
  }
  for (auto& [key, list] : bars) {
    std::sort(list.begin(), list.end());
    const int y = kTop + key.first * kLane + (key.second == Kind::Sleep ? 3 : 11);
    for (const auto& [from, to] : list) {
      svg += rect(from, y, to - from, 8, key.second == Kind::Sleep ? kSleepColour : kDisplayColour);
    }
  }
  svg += axis(scale, bottom);
  // On the sleeps' lane, over its bars and the axis's lines: what woke each sleep, at its end,
  // and each suspend that failed, at its time.
  const double middle = kTop + kLane / 2.0;
  for (const PeriodSpan& sleep : summary.sleeps) {
    if (!sleep.wake) continue;
    svg += mark(scale.x(sleep.to), middle, false, kWakeColour,
                "woken at " + clockText(sleep.to, withDate) + ": " + wakeWords(*sleep.wake));
  }
  for (const FailedSuspend& failed : summary.failedSuspends) {
    svg += mark(scale.x(failed.at), middle, true, kFailedColour, failedText(failed, withDate));
  }
  return svg + "</svg>\n";
}

}  // namespace history
