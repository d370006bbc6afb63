// lumox-host's command line, one for all its modes: the views of the module, --keep-awake,
// --record, --history and --history-chart, each mode's options beside it. Plain logic: it
// reads the words and says what to do, or what is wrong with them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "history/commands/history_options.h"
#include "history/commands/record_options.h"
#include "host/view_options.h"
#include "keepawake/options.h"

namespace host {

struct Help {
  std::string text;  // the whole usage, or a mode's where one is named

  bool operator==(const Help&) const = default;
};
struct Version {
  bool operator==(const Version&) const = default;
};
struct UsageError {
  std::string message;  // said as platform::usageError says it, status 2

  bool operator==(const UsageError&) const = default;
};

using Command = std::variant<UsageError, Help, Version, ViewOptions, keepawake::Options,
                             RecordOptions, HistoryOptions>;

// `words` (argv without the program) at `now`, which the history's WHEN counts from.
Command parseCommandLine(const std::vector<std::string>& words, std::int64_t now);

}  // namespace host
