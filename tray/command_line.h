// lumox-tray's command line, read as lumox-host's is (platform/base/command_line.h).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tray {

struct TrayOptions {
  std::optional<std::string> bundle;  // none: the one installed beside the tray
  bool start = true;
  bool everyLogLine = false;
  bool hideWhenIdle = false;
  bool help = false;
  bool version = false;

  bool operator==(const TrayOptions&) const = default;
};

// `words` (argv without the program): the options, or the message that tells what is wrong.
std::variant<TrayOptions, std::string> parseCommandLine(const std::vector<std::string>& words);

}  // namespace tray
