#include "views/model_json.h"

#include <algorithm>
#include <optional>
#include <span>

#include "views/json.h"

namespace host {
namespace {

std::string field(const char* key, const std::string& value) {
  return jsonString(key) + ':' + value;
}

std::string text(const char* key, const std::string& value) {
  return field(key, jsonString(value));
}

std::string flag(const char* key, bool value) {
  return field(key, value ? "true" : "false");
}

// Items joined as a JSON array.
template <typename Items, typename Make>
std::string array(const Items& items, Make make) {
  std::string out = "[";
  for (const auto& item : items) {
    const std::string json = make(item);
    if (json.empty()) continue;
    if (out.size() > 1) out += ',';
    out += json;
  }
  return out + "]";
}

std::string object(std::initializer_list<std::string> fields) {
  std::string out = "{";
  for (const std::string& f : fields) {
    if (out.size() > 1) out += ',';
    out += f;
  }
  return out + "}";
}

struct Countdown {
  const char* what;
  const std::string& text;
  std::optional<int> seconds;
};

}  // namespace

std::string modelJson(const StatusModel& model, const IconOf& iconOf, bool withSeconds) {
  const std::span<const StatusModel::Row> shown(model.rows.data(),
                                                std::min(model.rows.size(), kMenuRows));
  const std::string rows = array(shown, [&iconOf](const StatusModel::Row& row) {
    return object({text("application", row.application), text("effect", row.effect),
                   text("reason", row.reason), text("detail", row.detail()),
                   text("icon", iconOf(row.application))});
  });
  const Countdown countdowns[] = {{"system", model.systemCountdown, model.systemSleepsIn},
                                  {"display", model.displayCountdown, model.displaySleepsIn}};
  const std::string countdownsJson =
      array(countdowns, [withSeconds](const Countdown& c) -> std::string {
        if (c.text.empty()) return "";
        const bool seconds = c.seconds && withSeconds;
        return object({text("what", c.what), text("text", c.text),
                       field("seconds", seconds ? std::to_string(*c.seconds) : "null")});
      });
  const std::string timers = array(model.timers, [](const StatusModel::Timer& timer) {
    return object(
        {text("label", timer.label), text("value", timer.value), text("text", timer.line())});
  });
  return object({text("state", model.stateName), flag("running", model.running()),
                 text("headline", model.headline),
                 flag("systemSleepPrevented", model.systemSleepPrevented),
                 flag("displaySleepPrevented", model.displaySleepPrevented), field("rows", rows),
                 text("more", model.moreText(shown.size())), text("note", model.note),
                 field("countdowns", countdownsJson), field("timers", timers),
                 field("idlePercent", std::to_string(withSeconds ? model.idlePercent : -1))});
}

bool saysTheSame(const StatusModel& a, const StatusModel& b) {
  const IconOf noIcon = [](const std::string&) { return std::string(); };
  return modelJson(a, noIcon, false) == modelJson(b, noIcon, false);
}

}  // namespace host
