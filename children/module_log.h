// The module's log as a host that starts it (lumox-tray, lumox-host --model) passes it on.
// Every poll logs routine lines: "Fire Timer" with its hyphens, "Creating Task", "Parsing..",
// an empty line, and one line for each UTF-16 unit of every row's name that the trimming looks
// at. In a journal that is hundreds of lines every five seconds, each one work for the
// journal's daemon. The host passes on the other lines (the report script's error text, the
// module's own errors); the tray passes on all of them when asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Whether a line of the module's log ("YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] message", without
// its line feed) is one of the routine lines above. A line of another form (the second line of
// a script's error text) is not.
bool isRoutineModuleLine(std::string_view line);

// Cuts a stream of bytes into lines, without their line feeds. A line longer than kLongestLine
// comes out in pieces of that length.
class LineBuffer {
 public:
  static constexpr size_t kLongestLine = 64 * 1024;

  std::vector<std::string> append(std::string_view bytes);
  // What is left without a line feed, at the end of the stream.
  std::string rest();

 private:
  std::string pending_;
};

}  // namespace host
