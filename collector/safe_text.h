// Free text (a name, a reason) made safe for one entry of the report, whose reader splits on
// " <- ", on ".", on "___" and on line breaks and drops a "|".
#pragma once

#include <string>
#include <string_view>

namespace collector {

// `text` with every ill-formed UTF-8 sequence read as U+FFFD (one for each maximal subpart, as
// platform::decodeUtf8At reads it); line breaks, C0 and C1 controls, U+2028 and U+2029 as
// spaces; ".", "<" and "|" as the look-alikes U+2024, U+2039 and U+00A6; each "_" of a run of
// three or more as U+FF3F; the space of "prevents " as U+00A0, so that no text spells either
// effect; runs of spaces as one; and no space at either end.
std::string safeText(std::string_view text);

}  // namespace collector
