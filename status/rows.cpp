#include "host/view.h"

#include <ctime>

#include "host/json.h"
#include "hostlink/protocol.h"
#include "platform/archive_reader/keyed_unarchiver.h"
#include "platform/base/text.h"

namespace host {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;

}  // namespace

std::string clockText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return stamp;
}

std::string markupEscaped(const std::string& text) {
  std::string out;
  for (char c : printable(text)) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string printable(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      out += "\xEF\xBF\xBD";
      i += c1 ? 1 : 0;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

namespace {

std::string mark(const PlistValue* flag) {
  const bool* on = flag ? flag->as<bool>() : nullptr;
  if (!on) return "[?]";
  return *on ? "[x]" : "[ ]";
}

std::string describeValue(const PlistValue* value) {
  if (!value) return "(absent)";
  if (const bool* b = value->as<bool>()) return *b ? "yes" : "no";
  if (const std::string* s = value->as<std::string>()) return printable(*s);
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

std::string describeRows(const PlistDictionary& payload, bool ansi) {
  const std::string indent(10, ' ');
  if (!payload.find(hostlink::kDataKey)) return "";
  std::string whyNot;
  const auto rows = decodeRows(payload, whyNot);
  if (!rows) return "\n" + indent + "rows      (not readable: " + whyNot + ")";
  if (rows->empty()) return "\n" + indent + "rows      (none)";
  std::string text;
  for (const Row& row : *rows) {
    text += "\n" + indent + "row       [" + printable(row.icon) + "]  ";
    text += ansi ? "\x1b[1m" + printable(row.lead) + "\x1b[0m" : printable(row.lead);
    text += printable(row.rest);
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
      while (start <= lines->size()) {
        const size_t end = std::min(lines->find('\r', start), lines->size());
        text += "\n" + indent + "output    " + printable(lines->substr(start, end - start));
        start = end + 1;
      }
    } else {
      text += "\n" + indent + "output    (no entries)";
    }
  }
  return text + describeRows(payload, ansi);
}

std::string rowsJson(const PlistDictionary& payload) {
  std::string whyNot;
  const auto rows = decodeRows(payload, whyNot);
  if (!rows) return ",\"rowsError\":" + jsonString(whyNot);
  std::string json = ",\"rows\":[";
  for (size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    json += (i ? ",{\"text\":" : "{\"text\":") + jsonString(row.text) +
            ",\"lead\":" + jsonString(row.lead) + ",\"icon\":" + jsonString(row.icon) + "}";
  }
  return json + "]";
}

}  // namespace

std::optional<std::vector<Row>> decodeRows(const PlistDictionary& payload, std::string& whyNot) {
  const PlistValue* data = payload.find(hostlink::kDataKey);
  const auto* bytes = data ? data->as<platform::PlistData>() : nullptr;
  if (!bytes) {
    whyNot = "no row archive";
    return std::nullopt;
  }
  const auto root = platform::unarchiveObject(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), whyNot);
  if (!root) return std::nullopt;
  const auto* records = root->as<platform::ObjectArray>();
  if (!records) {
    whyNot = "the archive holds no array";
    return std::nullopt;
  }
  std::vector<Row> rows;
  rows.reserve(records->size());
  for (const auto& record : *records) {
    const auto* msgValue = record.find(hostlink::kMessageKey);
    const auto* msg = msgValue ? msgValue->as<platform::AttributedString>() : nullptr;
    const auto* iconValue = record.find(hostlink::kIconKey);
    const auto* icon = iconValue ? iconValue->as<std::string>() : nullptr;
    if (!msg || !icon) {
      whyNot = "a row lacks its styled \"msg\" or its \"iconRAW\" text";
      return std::nullopt;
    }
    const auto& runs = msg->runs();
    const size_t bold = !runs.empty() && runs.front().font ? runs.front().length : 0;
    const std::u16string_view units = msg->string();
    Row row{platform::encodeUtf8(units), platform::encodeUtf8(units.substr(0, bold)), "", *icon};
    // The rest is the text after the lead, unless the lead ends inside a surrogate pair: then
    // each part has U+FFFD for its half.
    const bool splitsPair = bold > 0 && bold < units.size() && units[bold - 1] >= 0xD800 &&
                            units[bold - 1] < 0xDC00 && units[bold] >= 0xDC00 &&
                            units[bold] <= 0xDFFF;
    row.rest =
        splitsPair ? platform::encodeUtf8(units.substr(bold)) : row.text.substr(row.lead.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string describeNotification(const platform::Notification& notification, bool ansi) {
  const auto& payload = notification.userInfo();
  std::string text = clockText(std::time(nullptr)) + "  ";
  if (notification.name() == hostlink::kKillNotification) {
    return text + "kill      a host asks the module to quit";
  }
  if (!payload) return text + notification.name() + "  (payload not readable)";
  if (notification.name() == hostlink::kFeaturesNotification) {
    return text + describeFeatures(*payload);
  }
  return text + describeData(*payload, ansi);
}

std::string notificationJson(const platform::Notification& notification) {
  std::string line = "{\"name\":" + jsonString(notification.name()) +
                     ",\"object\":" + jsonString(notification.object()) + ",\"userInfo\":";
  const auto& payload = notification.userInfo();
  line += payload ? toJson(PlistValue(*payload)) : "null";
  if (payload && notification.name() == hostlink::kDataNotification &&
      payload->find(hostlink::kDataKey)) {
    line += rowsJson(*payload);
  }
  return line + "}";
}

}  // namespace host
