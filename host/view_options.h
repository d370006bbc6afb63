// lumox-host's views of the module (the live screen, --log, --json, the bar lines, the metrics,
// --model, --rows, --kill): their options and their help.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/base/command_modes.h"

namespace host {

enum class View { Live, Log, Json, Waybar, Line, Textfile, OpenMetrics, Model, Rows, Kill };

const platform::Mode& viewsMode();

struct ViewOptions {
  std::optional<View> view;  // none: the live screen on a terminal, else as --log
  std::string textfile;
  std::optional<std::string> bundle;

  bool operator==(const ViewOptions&) const = default;
};

// The options of a command line read against viewsMode(), or the message that tells what is
// wrong.
std::variant<ViewOptions, std::string> viewOptionsOf(const platform::ParsedArguments& given);

}  // namespace host
