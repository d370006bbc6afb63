// The process log: standard error, one line per call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] message\n" to standard error with a single
// write, so that lines from two threads never interleave.
void log(std::string_view message);

// The line `log` would write at this moment, without the newline; exposed for tests.
std::string formatLogLine(std::string_view message);

}  // namespace platform
