/*
 * Turns the tray's arguments into TrayOptions by way of the shared reader, which checks them
 * against the option table. The first problem found is returned as a message, and the options are
 * filled in only once nothing is left to object to.
 */
#include "tray/command_line.h"

#include "platform/base/command_line.h"

namespace tray {

std::variant<TrayOptions, std::string> parseCommandLine(const std::vector<std::string>& words) {
  static const std::vector<platform::Option> kOptions = {{"bundle", "a Lumox.app"}, {"no-start"},
                                                         {"hide-when-idle"},        {"full-log"},
                                                         {"help", "", 'h'},         {"version"}};
  auto read = platform::readArguments(words, kOptions);
  if (auto* why = std::get_if<std::string>(&read)) return *why;
  // A reference into `read`, which must stay alive and unchanged while the options are taken from
  // it.
  const auto& given = std::get<platform::ParsedArguments>(read);
  if (!given.words.empty()) return "unexpected argument " + given.words.front();
  // A command that is present but has no words passes.
  if (given.command && !given.command->empty()) {
    return "unexpected argument " + given.command->front();
  }
  TrayOptions options;
  options.bundle = given.argumentOf("bundle");
  options.start = !given.has("no-start");
  options.everyLogLine = given.has("full-log");
  options.hideWhenIdle = given.has("hide-when-idle");
  options.help = given.has("help");
  options.version = given.has("version");
  return options;
}

}  // namespace tray
