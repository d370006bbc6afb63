/*
 * Shows a notification of the link between host and module, either as text for a person or as one
 * JSON line. describeNotification chooses the layout by the notification's name and builds it from
 * the describe functions, which show absent or unreadable values in words so that one bad field
 * does not hide the others. notificationJson converts the whole payload and, for a data
 * notification, adds the rows decoded from its archive.
 */
#include "views/notification_text.h"

#include <ctime>

#include "hostlink/protocol.h"
#include "platform/base/text.h"
#include "status/rows.h"
#include "views/json.h"

namespace host {

using platform::PlistDictionary;
using platform::PlistValue;
using platform::printable;

namespace {

// "[?]" stands for a flag that is absent or not a boolean, so neither is mistaken for off.
std::string mark(const PlistValue* flag) {
  const bool* on = flag ? flag->as<bool>() : nullptr;
  if (!on) return "[?]";
  return *on ? "[x]" : "[ ]";
}

// Booleans, strings and data have their own forms, data by its size alone; the remaining kinds,
// such as numbers and arrays, are shown as JSON.
std::string describeValue(const PlistValue* value) {
  if (!value) return "(absent)";
  if (const bool* b = value->as<bool>()) return *b ? "yes" : "no";
  if (const std::string* s = value->as<std::string>()) return platform::printable(*s);
  if (const auto* data = value->as<platform::PlistData>()) {
    return std::to_string(data->size()) + " bytes";
  }
  return platform::jsonText(toJson(*value));
}

std::string describeFeatures(const PlistDictionary& payload) {
  std::string text = "features  supportsSpaces: ";
  text += describeValue(payload.find(hostlink::kSupportsSpacesKey));
  text += "   spaceChanger: " + describeValue(payload.find(hostlink::kSpaceChangerKey));
  text += "   spaceHide: " + describeValue(payload.find(hostlink::kSpaceHideKey));
  return text;
}

std::string describeRows(const PlistDictionary& payload, bool ansi) {
  const std::string indent(10, ' ');
  // Three cases without rows stay apart: no archive adds nothing, an archive that cannot be
  // decoded gives the reason, and an empty one says "(none)".
  if (!payload.find(hostlink::kDataKey)) return "";
  std::string whyNot;
  const auto rows = decodeRows(payload, whyNot);
  if (!rows) return "\n" + indent + "rows      (not readable: " + whyNot + ")";
  if (rows->empty()) return "\n" + indent + "rows      (none)";
  std::string text;
  for (const Row& row : *rows) {
    text += "\n" + indent + "row       [" + platform::printable(row.icon) + "]  ";
    // printable runs on the lead before the bold sequences are put round it, so it sees the
    // payload's text and not our own escapes.
    text += ansi ? "\x1b[1m" + platform::printable(row.lead) + "\x1b[0m"
                 : platform::printable(row.lead);
    text += platform::printable(row.rest);
  }
  return text;
}

std::string describeData(const PlistDictionary& payload, bool ansi) {
  const std::string indent(10, ' ');
  std::string text = "data      " + mark(payload.find(hostlink::kSystemSleepFlagKey)) +
                     " sleep prevented   " + mark(payload.find(hostlink::kDisplaySleepFlagKey)) +
                     " display sleep prevented";
  text += "   height: " + describeValue(payload.find(hostlink::kHeightKey));
  text += "\n" + indent +
          "timers    system sleep: " + describeValue(payload.find(hostlink::kSystemSleepKey)) +
          "   display sleep: " + describeValue(payload.find(hostlink::kDisplaySleepKey));
  const PlistValue* systemIn = payload.find(hostlink::kSystemSleepInKey);
  const PlistValue* displayIn = payload.find(hostlink::kDisplaySleepInKey);
  // With neither time there is no line; with one of them, the other reads "(not told)".
  if (systemIn || displayIn) {
    const auto seconds = [](const PlistValue* value) {
      return value ? describeValue(value) + " s" : std::string("(not told)");
    };
    text += "\n" + indent + "left      system sleeps in " + seconds(systemIn) +
            "   display off in " + seconds(displayIn);
  }
  if (const PlistValue* output = payload.find(hostlink::kOutputKey)) {
    const std::string* lines = output->as<std::string>();
    if (lines && !lines->empty()) {
      // Every output line is led by a carriage return.
      size_t start = lines->front() == '\r' ? 1 : 0;
      // For "\rA\rB" start is 1 and end 2, which gives "A"; then start is 3 and end 4, the text's
      // size, which gives "B"; start 5 ends the loop. A carriage return at the very end gives one
      // last empty line.
      while (start <= lines->size()) {
        // Capped at the size because find returns npos after the last line, and npos + 1 would
        // wrap to 0 and start the loop over.
        const size_t end = std::min(lines->find('\r', start), lines->size());
        text +=
            "\n" + indent + "output    " + platform::printable(lines->substr(start, end - start));
        start = end + 1;
      }
    } else {
      text += "\n" + indent + "output    (no entries)";
    }
  }
  return text + describeRows(payload, ansi);
}

// The rows of a data notification's archive, or why it cannot be read, beside its payload.
void addRows(platform::Json& line, const PlistDictionary& payload) {
  std::string whyNot;
  const auto rows = decodeRows(payload, whyNot);
  if (!rows) {
    line["rowsError"] = whyNot;
    return;
  }
  // list refers to the array inside line, so the rows pushed below land there directly.
  platform::Json& list = line["rows"] = platform::Json::array();
  for (const Row& row : *rows) {
    list.push_back({{"text", row.text}, {"lead", row.lead}, {"icon", row.icon}});
  }
}

}  // namespace

std::string describeNotification(const platform::Notification& notification, bool ansi) {
  const auto& payload = notification.userInfo();
  std::string text = clockText(std::time(nullptr)) + "  ";
  // Decided before the payload is looked at, so a kill is described even when it carries none that
  // can be read.
  if (notification.name() == hostlink::kKillNotification) {
    return text + "kill      a host asks the module to quit";
  }
  if (!payload) return text + notification.name() + "  (payload not readable)";
  if (notification.name() == hostlink::kFeaturesNotification) {
    return text + describeFeatures(*payload);
  }
  // Any other name ends up here too and is laid out as data, with the keys it lacks shown as
  // absent.
  return text + describeData(*payload, ansi);
}

std::string notificationJson(const platform::Notification& notification) {
  platform::Json line = {{"name", notification.name()}, {"object", notification.object()}};
  const auto& payload = notification.userInfo();
  // An unreadable payload becomes null, so the key is there in either case.
  line["userInfo"] = payload ? toJson(PlistValue(*payload)) : platform::Json(nullptr);
  // The rows come in addition to userInfo, where the same archive stands as the payload holds it.
  if (payload && notification.name() == hostlink::kDataNotification &&
      payload->find(hostlink::kDataKey)) {
    addRows(line, *payload);
  }
  return platform::jsonText(line);
}

}  // namespace host
