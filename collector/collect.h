// The collector's work, for lumox-collect and for the report's Ruby extension alike.
#pragma once

#include <string>

namespace collector {

// Asks logind, the GNOME session manager and KDE's PowerDevil at once, within one deadline of
// 1.5 seconds, and gives their answers as records: what lumox-collect prints.
std::string collectRecords();

}  // namespace collector
