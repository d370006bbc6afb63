#include "keepawake/options.h"

#include <cctype>

#include "platform/base/duration.h"

namespace keepawake {
namespace {

bool looksLikeDuration(const std::string& word) {
  const size_t start = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  return start < word.size() && std::isdigit(static_cast<unsigned char>(word[start]));
}

}  // namespace

std::variant<long long, std::string> parseDuration(const std::string& text) {
  const std::string example = " (a duration is like 90s, 30m, 2h or 1h30m)";
  const auto parsed = platform::parseDuration(text, kLongestSeconds);
  if (const auto* fault = std::get_if<platform::DurationFault>(&parsed)) {
    switch (*fault) {
      case platform::DurationFault::Empty:
        return "an empty duration" + example;
      case platform::DurationFault::Signed:
        if (text[0] == '-') return "a duration must be more than zero: " + text;
        break;
      case platform::DurationFault::NoUnit:
        return "a duration needs its unit: " + text + example;
      case platform::DurationFault::NotDuration:
        break;
    }
    return "not a duration: " + text + example;
  }
  const long long seconds = std::get<long long>(parsed);
  if (seconds > kLongestSeconds) return "a duration may be a week at most (7d): " + text;
  if (seconds == 0) return "a duration must be more than zero: " + text;
  return seconds;
}

const platform::Mode& keepAwakeMode() {
  static const platform::Mode mode = {
      {{"keep-awake"}},
      {{"display"}, {"toggle"}, {"notify"}, {"with-input"}},
      true,
      "--keep-awake [DURATION] [--display] [--toggle] [-- COMMAND [ARGS...]]\n",
      "  --keep-awake  keep the system awake, for DURATION (90s, 30m, 2h; a week at most), while\n"
      "            COMMAND runs, or until SIGINT or SIGTERM; --display keeps the display on too;\n"
      "            --toggle ends the session's hold or starts one that outlives it; --notify\n"
      "            offers to hold as long again when the time is up; --with-input ends it when\n"
      "            its standard input closes. Prints \"held SECONDS WHAT\" and \"released\"\n"};
  return mode;
}

std::variant<Options, std::string> optionsOf(const platform::ParsedArguments& given) {
  Options options;
  options.display = given.has("display");
  options.toggle = given.has("toggle");
  options.notify = given.has("notify");
  options.withInput = given.has("with-input");
  for (const std::string& word : given.words) {
    if (!looksLikeDuration(word)) return "unknown option for --keep-awake: " + word;
    if (options.seconds) return "one duration only: " + word;
    auto parsed = parseDuration(word);
    if (auto* why = std::get_if<std::string>(&parsed)) return *why;
    options.seconds = std::get<long long>(parsed);
  }
  if (given.command) {
    if (given.command->empty()) return std::string("a command must follow --");
    if (options.toggle) return std::string("--toggle takes no command");
    options.command = *given.command;
  }
  return options;
}

std::variant<Options, std::string> parseArguments(const std::vector<std::string>& arguments) {
  auto read = platform::readArguments(arguments, keepAwakeMode().options);
  if (auto* why = std::get_if<std::string>(&read)) return *why;
  return optionsOf(std::get<platform::ParsedArguments>(read));
}

std::string reasonText(const Options& options) {
  std::string text = kReasonStart;
  if (options.seconds)
    text += " for " + platform::durationText(*options.seconds, platform::DurationWords::Exact);
  text += " by you";
  if (!options.command.empty()) {
    std::string name = options.command.front();
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    text += " while " + name + " runs";
  }
  return text;
}

bool isOwnHold(const std::string& application, const std::string& reason) {
  return application == kApplicationName && reason.rfind(kReasonStart, 0) == 0;
}

}  // namespace keepawake
