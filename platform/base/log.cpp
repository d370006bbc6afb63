#include "platform/base/log.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

// Each thread keeps the parts of its lines that seldom change: the date and time down to the
// second, and the name with the ids. Polls may log a line per code unit of a long name.
struct LinePrefix {
  std::time_t second = -1;
  char stamp[80] = {};
  std::string ids;
};

// Appends "YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] " for this moment and thread.
void appendPrefix(std::string& line) {
  using namespace std::chrono;
  thread_local LinePrefix prefix;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  if (seconds != prefix.second) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::snprintf(prefix.stamp, sizeof prefix.stamp, "%04d-%02d-%02d %02d:%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    prefix.second = seconds;
  }
  if (prefix.ids.empty()) {
    prefix.ids = std::string(program_invocation_short_name) + '[' + std::to_string(getpid()) + ':' +
                 std::to_string(syscall(SYS_gettid)) + "] ";
  }
  const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                           static_cast<char>('0' + millis / 10 % 10),
                           static_cast<char>('0' + millis % 10), ' '};
  line += prefix.stamp;
  line.append(fraction, sizeof fraction);
  line += prefix.ids;
}

// One write in all but pathological cases; a partial write (a huge line into a full pipe) is
// continued rather than cut, and under the lock no other thread's line comes between its parts.
void writeWhole(std::string_view text) {
  static std::mutex writing;
  const std::lock_guard lock(writing);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// A thread's open batches and the lines they hold, written PIPE_BUF bytes at most at a time: a
// pipe never splits such a write, so the lines stay whole beside other processes' writes too.
struct Batch {
  int depth = 0;
  std::string pending;

  void flush() {
    writeWhole(pending);
    pending.clear();
  }
};

thread_local Batch batch;

// Each thread reuses its line; one that held a huge message lets the memory go again.
void releaseIfHuge(std::string& text) {
  if (text.capacity() > (64u << 10)) std::string().swap(text);
}

}  // namespace

void log(std::string_view message) {
  thread_local std::string line;
  line.clear();
  appendPrefix(line);
  line += message;
  // A message that ends its own line (a script's error text) gets no second line break.
  if (line.back() != '\n') line += '\n';
  if (batch.depth == 0) {
    writeWhole(line);
  } else {
    if (batch.pending.size() + line.size() > PIPE_BUF) batch.flush();
    if (line.size() > PIPE_BUF) {
      writeWhole(line);
    } else {
      batch.pending += line;
    }
  }
  releaseIfHuge(line);
}

LogBatch::LogBatch() {
  ++batch.depth;
}

LogBatch::~LogBatch() {
  if (--batch.depth == 0) batch.flush();
}

void LogBatch::flush() {
  if (!batch.pending.empty()) batch.flush();
}

}  // namespace platform
