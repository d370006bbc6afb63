// What `lumox-host --keep-awake` is asked to do, read from its command line, and the words it
// holds the machine with. Plain logic: nothing here speaks to the bus.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/command_modes.h"

namespace keepawake {

// The longest hold a duration may ask for: a week.
inline constexpr long long kLongestSeconds = 7LL * 24 * 60 * 60;

// The name every hold goes by, in the inhibitor's application and in the report's row.
inline constexpr const char* kApplicationName = "Lumox";
// How every reason of ours begins, so that a view can tell our own hold from another's.
inline constexpr const char* kReasonStart = "Kept awake";

// The session bus name of the one hold a session has, and its object and interface (End).
inline constexpr const char* kBusName = "qelo.LumoxKeepAwake";
inline constexpr const char* kObjectPath = "/qelo/LumoxKeepAwake";
inline constexpr const char* kInterface = "qelo.LumoxKeepAwake";

struct Options {
  std::optional<long long> seconds;  // none: until it is ended
  bool display = false;              // the display stays on as well
  bool toggle = false;               // end the session's hold, or start one that outlives us
  bool notify = false;               // when the time is up, offer to hold as long again
  bool withInput = false;            // end when standard input closes (a host's child)
  std::vector<std::string> command;  // hold while it runs; empty: no command

  bool operator==(const Options&) const = default;
};

// A duration as "90s", "30m", "2h", "1d" or a sum of them ("1h30m"): its seconds, or why it is
// no duration (zero, negative, over a week, no unit, not a number).
std::variant<long long, std::string> parseDuration(const std::string& text);

// The mode of lumox-host that --keep-awake names: its options, the DURATION and the COMMAND
// after "--" as its words, and its help.
const platform::Mode& keepAwakeMode();

// The options of a command line read against keepAwakeMode(), or the message for a person that
// explains what is wrong.
std::variant<Options, std::string> optionsOf(const platform::ParsedArguments& given);

// The words after --keep-awake (argv without the program and --keep-awake itself), read so.
std::variant<Options, std::string> parseArguments(const std::vector<std::string>& arguments);

// The reason the inhibitor carries, which the report shows: "Kept awake for 1 h by you",
// "Kept awake by you" (no time limit), "Kept awake by you while make runs".
std::string reasonText(const Options& options);

// Whether a row's application and reason are a hold of ours.
bool isOwnHold(const std::string& application, const std::string& reason);

}  // namespace keepawake
