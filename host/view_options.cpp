/*
 * Lists the view options and their help for the command-line reader, then turns what was read into
 * one ViewOptions or a message. viewsMode() sets which names and arguments are accepted, and
 * viewOptionsOf() looks the accepted names up in kViews. A new view therefore needs an entry in
 * both, spelled alike, or its option would be accepted without choosing a view.
 */
#include "host/view_options.h"

#include <utility>

namespace host {
namespace {

// View::Live has no entry because no option asks for it: leaving the view empty does.
constexpr std::pair<const char*, View> kViews[] = {
    {"log", View::Log},     {"json", View::Json},         {"waybar", View::Waybar},
    {"line", View::Line},   {"textfile", View::Textfile}, {"openmetrics", View::OpenMetrics},
    {"model", View::Model}, {"rows", View::Rows},         {"kill", View::Kill}};

}  // namespace

// Built on the first call and kept for the program's life, so callers may hold on to the
// reference.
const platform::Mode& viewsMode() {
  static const platform::Mode mode = {
      {{"log"},
       {"json"},
       {"waybar"},
       {"line"},
       {"textfile", "a file"},
       {"openmetrics"},
       {"model"},
       {"rows"},
       {"kill"}},
      {{"bundle", "a Lumox.app"}},
      false,
      "[--log | --json | --waybar | --line | --textfile FILE | --openmetrics |\n"
      " --model [--bundle PATH] | --rows | --kill]\n",
      "  (none)    on a terminal, one live screen of the module's status; elsewhere as --log\n"
      "  --log     show each notification (features, data, kill) as it comes\n"
      "  --json    print each notification (features, data, kill) as one JSON line\n"
      "  --waybar  one JSON line per change, for Waybar's custom module (return-type json)\n"
      "  --line    one plain line per change, for Polybar (tail = true) and i3blocks\n"
      "  --textfile FILE  keep FILE, rewritten whole after every poll and when the module stops,\n"
      "            in Prometheus' text format, for the node exporter's textfile collector\n"
      "  --openmetrics  print the same after every poll, each ended by \"# EOF\"\n"
      "  --model   the status as the views lay it out, one JSON line each time what it says\n"
      "            changes, for an indicator (GNOME Shell's); reads \"start\", \"quit\" and\n"
      "            \"rows\" (every row in a terminal) on its standard input and ends when\n"
      "            that closes\n"
      "  --bundle PATH  with --model: start the module of PATH (a Lumox.app) as its child,\n"
      "            pass on its log but for the routine lines, and end it when ending\n"
      "  --rows    print every row of the next poll, the count first, for a person (pipe it\n"
      "            through a pager), and exit; status 1 when no poll comes in 15 seconds\n"
      "  --kill    post qelo.LumoxKill, which ends the module, and exit\n"};
  return mode;
}

std::variant<ViewOptions, std::string> viewOptionsOf(const platform::ParsedArguments& given) {
  ViewOptions options;
  for (const platform::GivenOption& option : given.options) {
    // A later view replaces an earlier one: log followed by json ends as View::Json. A name
    // outside kViews, such as bundle, leaves the view as it was.
    for (const auto& [name, view] : kViews) {
      if (option.name == name) options.view = view;
    }
  }
  if (const auto file = given.argumentOf("textfile")) options.textfile = *file;
  options.bundle = given.argumentOf("bundle");
  // An empty view also differs from View::Model, so --bundle alone is refused just as it is beside
  // --log.
  if (options.bundle && options.view != View::Model) {
    return std::string("--bundle goes with --model");
  }
  return options;
}

}  // namespace host
