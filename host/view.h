// How the terminal host shows the module's notifications.
#pragma once

#include <string>

#include "platform/notification_center.h"

namespace host {

// Several readable lines for a person at the terminal.
std::string describeNotification(const platform::Notification& notification);
// One JSON line: {"name":…, "object":…, "userInfo":{…}}, with "rows" added for a data
// notification whose archive decodes.
std::string notificationJson(const platform::Notification& notification);

}  // namespace host
