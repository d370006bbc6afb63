// The timeline as SVG, for a browser or rsvg-convert.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "history/summary.h"
#include "platform/base/text.h"

namespace history {
namespace {

constexpr int kWidth = 1200;
constexpr int kLabelWidth = 220;
constexpr int kRight = 20;
constexpr int kTop = 50;
constexpr int kLane = 22;
constexpr int kAxis = 40;
constexpr size_t kLanes = 40;  // the applications shown, the longest first
constexpr size_t kLabelCharacters = 28;
constexpr const char* kSleepColour = "#d9822b";
constexpr const char* kDisplayColour = "#2b7bd9";

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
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
                 const std::string& extra = "") {
  return "<rect x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" width=\"" +
         fixed(std::max(width, 1.0)) + "\" height=\"" + fixed(height) + "\" fill=\"" + fill + "\"" +
         extra + "/>\n";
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
  // The lanes: the machine's own three, then each application, the longest first.
  std::vector<std::string> apps;
  for (const ApplicationSummary& app : summary.applications) {
    if (std::find(apps.begin(), apps.end(), app.app) == apps.end()) apps.push_back(app.app);
  }
  const size_t more = apps.size() > kLanes ? apps.size() - kLanes : 0;
  if (more) apps.resize(kLanes);
  const int lanes = 3 + static_cast<int>(apps.size()) + (more ? 1 : 0);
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
  // The legend.
  const struct {
    const char* fill;
    const char* label;
  } legend[] = {{kSleepColour, "kept the system awake"},
                {kDisplayColour, "kept the display on"},
                {"#c9cfe0", "asleep"},
                {"#f2c14e", "away"},
                {"url(#unknown)", "not known"}};
  int x = 300;
  for (const auto& item : legend) {
    svg += rect(x, 10, 14, 14, item.fill, " stroke=\"#666\"");
    svg += "<text x=\"" + std::to_string(x + 20) + "\" y=\"22\">" + item.label + "</text>\n";
    x += 170;
  }
  // Across every lane: the sleeps shaded, the unknown hatched.
  for (const PeriodSpan& period : record.periods) {
    if (period.period == Period::Away) continue;
    const double from = scale.x(period.from), to = scale.x(period.to);
    svg += rect(from, kTop, to - from, bottom - kTop,
                period.period == Period::Slept ? "#c9cfe0" : "url(#unknown)",
                period.period == Period::Unknown ? " opacity=\"0.6\"" : "");
  }
  const auto laneLabel = [&](int lane, const std::string& name, const std::string& full) {
    const int y = kTop + lane * kLane;
    svg += "<text x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" + std::to_string(y + 15) +
           "\" text-anchor=\"end\"><title>" + platform::markupEscaped(full) + "</title>" +
           platform::markupEscaped(name) + "</text>\n";
    svg += "<line x1=\"" + std::to_string(kLabelWidth) + "\" y1=\"" + std::to_string(y + kLane) +
           "\" x2=\"" + std::to_string(kWidth - kRight) + "\" y2=\"" + std::to_string(y + kLane) +
           "\" stroke=\"#eee\"/>\n";
  };
  laneLabel(0, "asleep", "the machine slept");
  laneLabel(1, "away", "idle past the system timer");
  laneLabel(2, "not known", "no poll came");
  for (const PeriodSpan& period : record.periods) {
    const int lane = period.period == Period::Slept ? 0 : period.period == Period::Away ? 1 : 2;
    const char* fill = period.period == Period::Slept  ? "#8d99bf"
                       : period.period == Period::Away ? "#f2c14e"
                                                       : "url(#unknown)";
    const double from = scale.x(period.from), to = scale.x(period.to);
    svg += rect(from, kTop + lane * kLane + 3, to - from, kLane - 6, fill,
                period.period == Period::Unknown ? " stroke=\"#888\"" : "");
  }
  // Each application's lane: its spans, those within half a pixel of each other as one.
  std::map<std::string, int> laneOf;
  for (size_t i = 0; i < apps.size(); ++i) {
    laneOf[apps[i]] = 3 + static_cast<int>(i);
    laneLabel(3 + static_cast<int>(i), platform::cutText(apps[i], kLabelCharacters), apps[i]);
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
  return svg + "</svg>\n";
}

}  // namespace history
