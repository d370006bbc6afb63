// The power report made from what the sources answered: one header line that names the sources
// that answered, then one entry a line between two "___" lines:
//
//   Lumox power report from logind, GNOME session
//   ___
//   Firefox <- prevents Display Sleep (Playing video).
//   ___
#pragma once

#include <string>

#include "collector/answers.h"
#include "collector/application_names.h"

namespace collector {

// Which inhibitors keep what awake, source by source (logind, the GNOME session manager,
// PowerDevil), each application under the name a person knows (`names`).
std::string reportOf(const Answers& answers, ApplicationNames& names);

}  // namespace collector
