// How the terminal host shows the module's notifications.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/notification_center.h"

namespace host {

// One row of the table, from the archive under "data".
struct Row {
  std::string text;  // UTF-8
  std::string lead;  // the bold beginning of `text`
  std::string rest;  // the plain rest
  std::string icon;

  bool operator==(const Row&) const = default;
};

// Text for a terminal or a bar: C0 controls, DEL and C1 controls become U+FFFD.
std::string printable(const std::string& utf8);
// The printable text with &, < and > as entities, for whatever reads it as markup (Pango in
// Waybar, a tray's tooltip).
std::string markupEscaped(const std::string& text);
// HH:MM:SS of `when`, local time.
std::string clockText(std::time_t when);

// The rows of a data notification's payload; nothing, with the reason, when the archive is
// missing or cannot be read.
std::optional<std::vector<Row>> decodeRows(const platform::PlistDictionary& payload,
                                           std::string& whyNot);

// Several readable lines for a person at the terminal; with `ansi`, bold text is shown bold.
// Control characters of the module's texts are shown as U+FFFD, so no text can steer the
// terminal.
std::string describeNotification(const platform::Notification& notification, bool ansi);
// One JSON line: {"name":…, "object":…, "userInfo":{…}}; a data notification also carries
// "rows" ([{"text","lead","icon"}…]) when its archive decodes, and "rowsError" otherwise.
std::string notificationJson(const platform::Notification& notification);

}  // namespace host
