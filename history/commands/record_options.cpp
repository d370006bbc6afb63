/*
 * Declares the record mode's flags and help text, and turns parsed arguments into RecordOptions.
 * Each option keeps its default unless it was given and passes its check; the first bad one ends
 * the reading with a message in place of the options, so keep-days is reported before
 * notify-after.
 */
#include "history/commands/record_options.h"

#include <cstdlib>

#include "platform/base/duration.h"

namespace host {

const platform::Mode& recordMode() {
  static const platform::Mode mode = {
      {{"record"}},
      {{"keep-days", "a number of days"}, {"notify-after", "a DURATION"}},
      false,
      "--record [--keep-days N] [--notify-after DURATION]\n",
      "  --record  keep the history of what kept the machine awake, of its sleeps and of the\n"
      "            times you were away (one recorder a session); --keep-days drops what is\n"
      "            older than N days (90); as you come back, a notification tells what kept\n"
      "            the machine awake while you were away, for --notify-after or longer (30m)\n"};
  return mode;
}

std::variant<RecordOptions, std::string> recordOptionsOf(const platform::ParsedArguments& given) {
  RecordOptions options;
  if (const auto days = given.argumentOf("keep-days")) {
    char* end = nullptr;
    const long count = std::strtol(days->c_str(), &end, 10);
    // strtol stops at the first character that is no digit and clamps what overflows a long: "12x"
    // fails at *end, a huge number fails the range. The upper bound also keeps the cast to int
    // lossless.
    if (days->empty() || *end || count < 1 || count > 36500) {
      return std::string("--keep-days needs a number of days from 1 to 36500");
    }
    options.keepDays = static_cast<int>(count);
  }
  if (const auto after = given.argumentOf("notify-after")) {
    constexpr long long kLongest = 7LL * 24 * 60 * 60;
    const auto seconds = platform::parseDuration(*after, kLongest);
    const long long* read = std::get_if<long long>(&seconds);
    if (!read || *read < 1 || *read > kLongest) {
      return "--notify-after needs a duration from 1s to 7d (90s, 30m, 1h30m), not " + *after;
    }
    options.notifyAfterSeconds = *read;
  }
  return options;
}

}  // namespace host
