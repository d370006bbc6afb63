// The collector's work, for lumox-collect and for the report's Ruby extension alike.
#pragma once

#include <string>

#include "collector/answers.h"

namespace collector {

// Asks logind, the GNOME session manager and KDE's PowerDevil at once, within one deadline of
// 1.5 seconds, and gives what they answered.
Answers collectAnswers();

// The power report of this session's sources (collector/report.h): what lumox-collect prints.
std::string collectReport();

}  // namespace collector
