// The moments a person names on the command line: "24h", "7d", "90d", "30m", "yesterday",
// "today", "now", or a local date and time ("2026-12-18", "2026-12-18 23:00", "23:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace history {

// The moment `text` names, counted back from `now`; nothing for a text of no such form.
std::optional<std::int64_t> momentNamed(const std::string& text, std::int64_t now);

}  // namespace history
