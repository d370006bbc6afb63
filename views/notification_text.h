// The module's notifications as they come, for a person at a terminal (--log) or as JSON lines
// (--json).
#pragma once

#include <string>

#include "platform/bus/notification_center.h"

namespace host {

// Several readable lines for a person at the terminal; with `ansi`, bold text is shown bold.
// Control characters of the module's texts are shown as U+FFFD, so no text can steer the
// terminal.
std::string describeNotification(const platform::Notification& notification, bool ansi);
// One JSON line: {"name":…, "object":…, "userInfo":{…}}; a data notification also carries
// "rows" ([{"text","lead","icon"}…]) when its archive decodes, and "rowsError" otherwise.
std::string notificationJson(const platform::Notification& notification);

}  // namespace host
