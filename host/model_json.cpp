#include "host/model_json.h"

#include <optional>

#include "host/json.h"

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

std::string modelJson(const StatusModel& model, const IconOf& iconOf) {
  const std::string rows = array(model.rows, [&iconOf](const StatusModel::Row& row) {
    return object({text("application", row.application), text("effect", row.effect),
                   text("reason", row.reason), text("detail", row.detail()),
                   text("icon", iconOf(row.application))});
  });
  const Countdown countdowns[] = {{"system", model.systemCountdown, model.systemSleepsIn},
                                  {"display", model.displayCountdown, model.displaySleepsIn}};
  const std::string countdownsJson = array(countdowns, [](const Countdown& c) -> std::string {
    if (c.text.empty()) return "";
    return object({text("what", c.what), text("text", c.text),
                   field("seconds", c.seconds ? std::to_string(*c.seconds) : "null")});
  });
  const std::string timers = array(model.timers, [](const StatusModel::Timer& timer) {
    return object(
        {text("label", timer.label), text("value", timer.value), text("text", timer.line())});
  });
  return object({text("state", model.stateName), flag("running", model.running()),
                 text("headline", model.headline),
                 flag("systemSleepPrevented", model.systemSleepPrevented),
                 flag("displaySleepPrevented", model.displaySleepPrevented), field("rows", rows),
                 text("note", model.note), field("countdowns", countdownsJson),
                 field("timers", timers), field("idlePercent", std::to_string(model.idlePercent))});
}

bool saysTheSame(const StatusModel& a, const StatusModel& b) {
  const auto said = [](StatusModel model) {
    model.systemSleepsIn = model.displaySleepsIn = std::nullopt;
    model.idlePercent = -1;
    model.lastPoll = 0;
    return model;
  };
  return said(a) == said(b);
}

}  // namespace host
