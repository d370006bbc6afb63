// A program of several modes, each named by an option of its own ("--history"), on one command
// line: which mode the options given choose, and whether every option and word given belongs to
// it. One option may name a mode and be an option of another ("--json" alone, and with
// "--history"): beside that other mode's own option it is that mode's.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/command_line.h"

namespace platform {

struct Mode {
  std::vector<Option> choosers;  // the options that name it ("--history", "--history-chart")
  std::vector<Option> options;   // those it takes beside them
  bool takesWords = false;       // words that are no option, and a command after "--"
  std::string synopsis;          // its usage, a line for each form, after the program's name
  std::string help;              // its lines of the program's help
};

struct ChosenMode {
  size_t mode;          // its index
  std::string chooser;  // the option that named it; empty for the mode that none named
};

// Every option of `modes` and of `common` (those every mode takes, as --help), each once, as
// readArguments takes them.
std::vector<Option> everyOption(const std::vector<Mode>& modes, const std::vector<Option>& common);

// The mode that `given` names, `fallback` where none is named; or the message when two are.
std::variant<ChosenMode, std::string> chosenMode(const ParsedArguments& given,
                                                 const std::vector<Mode>& modes, size_t fallback);

// The message for the first option or word of `given` that does not belong to `chosen`
// ("--since goes with --history or --history-chart"), or nothing when all do.
std::optional<std::string> strayArgument(const ParsedArguments& given,
                                         const std::vector<Mode>& modes, const ChosenMode& chosen,
                                         const std::vector<Option>& common);

}  // namespace platform
