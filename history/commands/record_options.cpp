#include "history/commands/record_options.h"

#include <cstdlib>

namespace host {

const platform::Mode& recordMode() {
  static const platform::Mode mode = {
      {{"record"}},
      {{"keep-days", "a number of days"}},
      false,
      "--record [--keep-days N]\n",
      "  --record  keep the history of what kept the machine awake, of its sleeps and of the\n"
      "            times you were away (one recorder a session); --keep-days drops what is\n"
      "            older than N days (90)\n"};
  return mode;
}

std::variant<RecordOptions, std::string> recordOptionsOf(const platform::ParsedArguments& given) {
  RecordOptions options;
  if (const auto days = given.argumentOf("keep-days")) {
    char* end = nullptr;
    const long count = std::strtol(days->c_str(), &end, 10);
    if (days->empty() || *end || count < 1 || count > 36500) {
      return std::string("--keep-days needs a number of days from 1 to 36500");
    }
    options.keepDays = static_cast<int>(count);
  }
  return options;
}

}  // namespace host
