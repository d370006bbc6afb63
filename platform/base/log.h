// The process log: standard error, one line per call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] message\n" to standard error; the lines of two
// threads never interleave, however long. A message that already ends with a line feed gets no
// second one.
void log(std::string_view message);

// While a batch lives on a thread, that thread's lines are gathered and written together, a
// pipe's worth (PIPE_BUF) at a time, when the batch ends: a burst of short lines costs a few
// writes rather than one each. Each line keeps the time it was logged at. Batches nest.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Writes what this thread's batches hold so far, now: before it waits on something slow.
  static void flush();
};

}  // namespace platform
