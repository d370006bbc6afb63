// lumox-host --record: its options and its help.
#pragma once

#include <string>
#include <variant>

#include "history/absence.h"
#include "history/store.h"
#include "platform/base/command_modes.h"

namespace host {

const platform::Mode& recordMode();

struct RecordOptions {
  int keepDays = history::kDefaultKeepDays;
  // The least hold in an absence that the user is told of as they come back.
  long long notifyAfterSeconds = history::kDefaultNotifyAfterSeconds;

  bool operator==(const RecordOptions&) const = default;
};

// The options of a command line read against recordMode(), or the message that tells what is
// wrong (a number of days out of range, a duration of no form or out of range).
std::variant<RecordOptions, std::string> recordOptionsOf(const platform::ParsedArguments& given);

}  // namespace host
