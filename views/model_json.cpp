/*
 * Builds one JSON line from the status model, and tells whether two models say the same by
 * comparing their lines. The comparison leaves out the values that change every second and fills
 * the icons and the last day with nothing, so what remains depends on the models' texts and flags
 * alone. A field added to the line takes part in the comparison too.
 */
#include "views/model_json.h"

#include <algorithm>
#include <span>

#include "history/last_day.h"
#include "platform/json/json.h"

namespace host {

using platform::Json;

std::string modelJson(const StatusModel& model, const IconOf& iconOf,
                      const std::vector<std::string>& lastDay, bool withSeconds) {
  // A view into the model's rows, not a copy. Its size also goes to moreText below, so the "more"
  // text starts counting where the listed rows end.
  const std::span<const StatusModel::Row> shown(model.rows.data(),
                                                std::min(model.rows.size(), kMenuRows));
  Json rows = Json::array();
  for (const StatusModel::Row& row : shown) {
    rows.push_back({{"application", row.application},
                    {"effect", row.effect},
                    {"reason", row.reason},
                    {"detail", row.detail()},
                    {"icon", iconOf(row.application)}});
  }
  Json countdowns = Json::array();
  // A countdown without text is left out whole; one with text but no seconds gets null, which a
  // reader can tell from 0.
  const auto countdown = [&countdowns, withSeconds](const char* what, const std::string& text,
                                                    std::optional<int> seconds) {
    if (text.empty()) return;
    countdowns.push_back({{"what", what},
                          {"text", text},
                          {"seconds", seconds && withSeconds ? Json(*seconds) : Json(nullptr)}});
  };
  countdown("system", model.systemCountdown, model.systemSleepsIn);
  countdown("display", model.displayCountdown, model.displaySleepsIn);
  Json timers = Json::array();
  for (const StatusModel::Timer& timer : model.timers) {
    timers.push_back({{"label", timer.label}, {"value", timer.value}, {"text", timer.line()}});
  }
  const Json line = {
      {"state", model.stateName},
      {"running", model.running()},
      {"headline", model.headline},
      {"systemSleepPrevented", model.systemSleepPrevented},
      {"displaySleepPrevented", model.displaySleepPrevented},
      {"rows", std::move(rows)},
      {"more", model.moreText(shown.size())},
      {"note", model.note},
      {"countdowns", std::move(countdowns)},
      {"timers", std::move(timers)},
      {"idlePercent", withSeconds ? model.idlePercent : -1},
      {"keepAwake", {{"cost", kKeepAwakeCost}}},
      {"history",
       {{"title", history::kLastDayTitle},
        {"lines", lastDay},
        {"chart", history::kOpenChartLabel}}},
  };
  return platform::jsonText(line);
}

bool saysTheSame(const StatusModel& a, const StatusModel& b) {
  // modelJson calls iconOf for each row it lists, and calling an empty std::function throws, so
  // this has to be a real function.
  const IconOf noIcon = [](const std::string&) { return std::string(); };
  // A change in a row past kMenuRows counts only when it alters another text, such as "more".
  return modelJson(a, noIcon, {}, false) == modelJson(b, noIcon, {}, false);
}

}  // namespace host
