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

std::variant<Options, std::string> parseArguments(const std::vector<std::string>& arguments) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--") {
      options.command.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      if (options.command.empty()) return std::string("a command must follow --");
      if (options.toggle) return std::string("--toggle takes no command");
      return options;
    }
    if (word == "--display") {
      options.display = true;
    } else if (word == "--toggle") {
      options.toggle = true;
    } else if (word == "--notify") {
      options.notify = true;
    } else if (word == "--with-input") {
      options.withInput = true;
    } else if (looksLikeDuration(word)) {
      if (options.seconds) return "one duration only: " + word;
      auto parsed = parseDuration(word);
      if (auto* why = std::get_if<std::string>(&parsed)) return *why;
      options.seconds = std::get<long long>(parsed);
    } else {
      return "unknown option for --keep-awake: " + word;
    }
  }
  return options;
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
