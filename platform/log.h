// The process log: standard error, one line per call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] message\n" to standard error with a single
// write, so that lines from two threads never interleave. A message that already ends with a
// line feed gets no second one.
void log(std::string_view message);

}  // namespace platform
