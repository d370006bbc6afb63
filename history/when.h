// The moments a person names on the command line: a duration back from now as --keep-awake
// takes it ("24h", "7d", "90s", "1h30m"), "yesterday", "today", "now", or a local date and time
// that a calendar and a clock have ("2026-12-18", "2026-12-18 23:00", "2026-12-18T23:00:30",
// "23:00", "8:15").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace history {

// The moment `text` names, counted back from `now`; nothing for a text of no such form.
std::optional<std::int64_t> momentNamed(const std::string& text, std::int64_t now);

}  // namespace history
