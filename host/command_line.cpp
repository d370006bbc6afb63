/*
 * Turns the program's words into one Command: a mode's options, a help text, the version request
 * or a usage error. parseCommandLine reads the words against the options of all modes together,
 * settles on a mode, checks for stray arguments, and only then has that mode's own reader build
 * its options. The modes() table feeds both the parsing and the usage text, so a mode added there
 * shows up in both.
 */
#include "host/command_line.h"

#include <algorithm>

namespace host {
namespace {

constexpr const char* kProgram = "lumox-host";
constexpr const char* kArgumentForms =
    "  An option's argument follows it as the next word or after \"=\" (--since=7d)\n";

const std::vector<platform::Option>& commonOptions() {
  static const std::vector<platform::Option> options = {{"help", "", 'h'}, {"version"}};
  return options;
}

// In the order the usage lists them; the views are the mode that no option has to name.
enum ModeIndex : size_t { kViews, kKeepAwake, kRecord, kHistory };
// The order must match ModeIndex, whose values are positions in this vector: a mode inserted in
// only one of the two would send parseCommandLine to the wrong options reader.
const std::vector<platform::Mode>& modes() {
  static const std::vector<platform::Mode> all = {viewsMode(), keepawake::keepAwakeMode(),
                                                  recordMode(), historyMode()};
  return all;
}

// The modes' synopses under one "usage:", each form on a line of its own (a line that begins
// with a space goes on the one before), then their help and `footer`.
std::string usageOf(const std::vector<const platform::Mode*>& shown, const std::string& footer) {
  const std::string lead = std::string(kProgram) + " ";
  std::string text;
  for (const platform::Mode* mode : shown) {
    size_t at = 0;
    while (at < mode->synopsis.size()) {
      // min turns npos into the size when the last form has no newline, and the next start then
      // lies past the end and stops the loop.
      const size_t end = std::min(mode->synopsis.find('\n', at), mode->synopsis.size());
      const std::string line = mode->synopsis.substr(at, end - at);
      at = end + 1;
      // Seven spaces, as wide as "usage: ", keep the later forms in line with the first.
      text += text.empty() ? "usage: " : "       ";
      // front() needs a character, so a synopsis must not hold a blank line.
      text += line.front() == ' ' ? std::string(lead.size(), ' ') + line : lead + line;
      text += '\n';
    }
  }
  for (const platform::Mode* mode : shown) text += mode->help;
  return text + footer;
}

std::string wholeUsage() {
  std::vector<const platform::Mode*> shown;
  for (const platform::Mode& mode : modes()) shown.push_back(&mode);
  return usageOf(
      shown,
      "  --help    this help; after a mode's option (--history --help), that mode's alone\n"
      "  --version print the version\n" +
          std::string(kArgumentForms));
}

template <typename Options>
Command commandOf(std::variant<Options, std::string> parsed) {
  if (auto* why = std::get_if<std::string>(&parsed)) return UsageError{std::move(*why)};
  return std::get<Options>(std::move(parsed));
}

}  // namespace

Command parseCommandLine(const std::vector<std::string>& words, std::int64_t now) {
  auto read = platform::readArguments(words, platform::everyOption(modes(), commonOptions()));
  if (auto* why = std::get_if<std::string>(&read)) return UsageError{std::move(*why)};
  const auto& given = std::get<platform::ParsedArguments>(read);
  const auto chosen = platform::chosenMode(given, modes(), kViews);
  // Help is answered before a failed choice of mode is reported, so --help still prints the whole
  // usage then. Words that readArguments refused have already returned their error above.
  if (given.has("help")) {
    const auto* mode = std::get_if<platform::ChosenMode>(&chosen);
    if (!mode || mode->chooser.empty()) return Help{wholeUsage()};
    return Help{usageOf({&modes()[mode->mode]},
                        "  --help    this help; lumox-host --help tells of every mode\n" +
                            std::string(kArgumentForms))};
  }
  if (given.has("version")) return Version{};
  if (const auto* why = std::get_if<std::string>(&chosen)) return UsageError{*why};
  const auto& mode = std::get<platform::ChosenMode>(chosen);
  if (auto why = platform::strayArgument(given, modes(), mode, commonOptions())) {
    return UsageError{std::move(*why)};
  }
  switch (mode.mode) {
    case kKeepAwake:
      return commandOf(keepawake::optionsOf(given));
    case kRecord:
      return commandOf(recordOptionsOf(given));
    case kHistory:
      return commandOf(historyOptionsOf(given, now));
    default:
      return commandOf(viewOptionsOf(given));
  }
}

}  // namespace host
