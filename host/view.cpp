#include "host/view.h"

#include <ctime>

#include "host/json.h"
#include "hostlink/protocol.h"

namespace host {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;

std::string clock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return stamp;
}

std::string describeValue(const PlistValue* value) {
  if (!value) return "(absent)";
  if (const bool* b = value->as<bool>()) return *b ? "yes" : "no";
  if (const std::string* s = value->as<std::string>()) return *s;
  if (const auto* data = value->as<platform::PlistData>()) {
    return std::to_string(data->size()) + " bytes";
  }
  return toJson(*value);
}

std::string describeFeatures(const PlistDictionary& payload) {
  std::string text = "features  supportsSpaces: ";
  text += describeValue(payload.find(hostlink::kSupportsSpacesKey));
  text += "   spaceChanger: " + describeValue(payload.find(hostlink::kSpaceChangerKey));
  text += "   spaceHide: " + describeValue(payload.find(hostlink::kSpaceHideKey));
  return text;
}

std::string describeData(const PlistDictionary& payload) {
  const std::string indent(10, ' ');
  std::string text = "data      sleep prevented: ";
  text += describeValue(payload.find(hostlink::kSystemSleepFlagKey));
  text +=
      "   display sleep prevented: " + describeValue(payload.find(hostlink::kDisplaySleepFlagKey));
  text += "   height: " + describeValue(payload.find(hostlink::kHeightKey));
  text += "\n" + indent +
          "timers    system sleep: " + describeValue(payload.find(hostlink::kSystemSleepKey)) +
          "   display sleep: " + describeValue(payload.find(hostlink::kDisplaySleepKey));
  if (const PlistValue* output = payload.find(hostlink::kOutputKey)) {
    const std::string* lines = output->as<std::string>();
    if (lines && !lines->empty()) {
      // Every output line is led by a carriage return.
      size_t start = lines->front() == '\r' ? 1 : 0;
      while (start <= lines->size()) {
        const size_t end = std::min(lines->find('\r', start), lines->size());
        text += "\n" + indent + "output    " + lines->substr(start, end - start);
        start = end + 1;
      }
    } else {
      text += "\n" + indent + "output    (no entries)";
    }
  }
  return text;
}

}  // namespace

std::string describeNotification(const platform::Notification& notification) {
  const auto& payload = notification.userInfo();
  std::string text = clock() + "  ";
  if (!payload) return text + notification.name() + "  (payload not readable)";
  if (notification.name() == hostlink::kFeaturesNotification) {
    return text + describeFeatures(*payload);
  }
  return text + describeData(*payload);
}

std::string notificationJson(const platform::Notification& notification) {
  std::string line = "{\"name\":" + jsonString(notification.name()) +
                     ",\"object\":" + jsonString(notification.object()) + ",\"userInfo\":";
  const auto& payload = notification.userInfo();
  line += payload ? toJson(PlistValue(*payload)) : "null";
  return line + "}";
}

}  // namespace host
