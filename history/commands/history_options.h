// lumox-host --history and --history-chart: their options and their help. Plain logic: the
// moments are read against the `now` given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/command_modes.h"

namespace host {

const platform::Mode& historyMode();

struct HistoryOptions {
  std::int64_t since = 0;
  std::int64_t until = 0;
  bool json = false;
  std::optional<std::string> chart;  // --history-chart's FILE.svg

  bool operator==(const HistoryOptions&) const = default;
};

// The options of a command line read against historyMode(), or the message that tells what is
// wrong: a WHEN of no form history::momentNamed reads, --until not after --since, --json
// with the chart.
std::variant<HistoryOptions, std::string> historyOptionsOf(const platform::ParsedArguments& given,
                                                           std::int64_t now);

}  // namespace host
