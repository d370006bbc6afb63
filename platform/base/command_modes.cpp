/*
 * Merges the option tables of a program's modes into the single list readArguments parses with,
 * then judges the parsed result against the same tables. chosenMode settles which mode the given
 * options name, and strayArgument takes that answer and looks for the first option or word the
 * mode does not accept. Its index refers into `modes`, so both calls need the same vector in the
 * same order. Nothing is kept between calls, and a wrong command line comes back as message text.
 */
#include "platform/base/command_modes.h"

#include <algorithm>

namespace platform {
namespace {

// Compares whole names only: readArguments has already turned abbreviations and short letters into
// full names.
bool isNamed(const std::vector<Option>& options, const std::string& name) {
  return std::any_of(options.begin(), options.end(),
                     [&name](const Option& option) { return option.name == name; });
}

// "--a", "--a or --b", "--a, --b or --c".
std::string oneOf(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // `last` goes only before the final name: " or " gives "--a, --b or --c", while ", " gives a
    // plain list.
    if (i > 0) text += i + 1 == names.size() ? last : ", ";
    text += "--" + names[i];
  }
  return text;
}

}  // namespace

std::vector<Option> everyOption(const std::vector<Mode>& modes, const std::vector<Option>& common) {
  std::vector<Option> every;
  const auto add = [&every](const std::vector<Option>& options) {
    for (const Option& option : options) {
      // The first entry with a name wins, so its letter and argument are the ones parsed with,
      // even if a later mode describes that option differently.
      if (!isNamed(every, option.name)) every.push_back(option);
    }
  };
  for (const Mode& mode : modes) {
    add(mode.choosers);
    add(mode.options);
  }
  add(common);
  return every;
}

std::variant<ChosenMode, std::string> chosenMode(const ParsedArguments& given,
                                                 const std::vector<Mode>& modes, size_t fallback) {
  std::vector<ChosenMode> named;
  for (const GivenOption& option : given.options) {
    for (size_t m = 0; m < modes.size(); ++m) {
      if (isNamed(modes[m].choosers, option.name)) named.push_back({m, option.name});
    }
  }
  // A chooser that is an option of another mode named as well is that mode's option.
  std::vector<std::string> choosers;
  std::optional<ChosenMode> chosen;
  for (const ChosenMode& candidate : named) {
    // With "--history --json", where --json names a mode but is also an option of the history
    // mode, --json is dropped here and --history alone remains.
    const bool another = std::any_of(named.begin(), named.end(), [&](const ChosenMode& other) {
      return other.mode != candidate.mode && isNamed(modes[other.mode].options, candidate.chooser);
    });
    if (another) continue;
    if (!chosen) chosen = candidate;
    // Names are counted, not modes: "--history" given twice is one choice, but two different
    // choosers are refused even when they name the same mode.
    if (std::find(choosers.begin(), choosers.end(), candidate.chooser) == choosers.end()) {
      choosers.push_back(candidate.chooser);
    }
  }
  if (choosers.size() > 1) return "choose one of " + oneOf(choosers, ", ");
  return chosen ? *chosen : ChosenMode{fallback, ""};
}

std::optional<std::string> strayArgument(const ParsedArguments& given,
                                         const std::vector<Mode>& modes, const ChosenMode& chosen,
                                         const std::vector<Option>& common) {
  const Mode& mode = modes[chosen.mode];
  for (const GivenOption& option : given.options) {
    if (isNamed(common, option.name) || isNamed(mode.choosers, option.name) ||
        isNamed(mode.options, option.name)) {
      continue;
    }
    std::vector<std::string> owners;
    // Gathers the choosers of each mode that takes the option, so the message tells the user what
    // to add.
    for (const Mode& other : modes) {
      if (!isNamed(other.options, option.name)) continue;
      for (const Option& chooser : other.choosers) owners.push_back(chooser.name);
    }
    return "--" + option.name + " goes with " + oneOf(owners, " or ");
  }
  if (mode.takesWords) return std::nullopt;
  if (!given.words.empty()) return "unexpected argument " + given.words.front();
  // A bare "--" with nothing after it gives an empty command, which passes in any mode.
  if (given.command && !given.command->empty()) {
    return "unexpected argument " + given.command->front();
  }
  return std::nullopt;
}

}  // namespace platform
