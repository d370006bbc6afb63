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

// Each thread keeps its line's prefix, "YYYY-MM-DD hh:mm:ss.mmm Name[pid:tid] ", and renews
// only what changed: the milliseconds on every line, the rest once a second. Polls may log a
// line per code unit of a long name.
struct LinePrefix {
  std::time_t second = -1;
  std::string text;
  size_t millisAt = 0;

  // The prefix for this moment.
  const std::string& now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (seconds != second) {
      std::tm local{};
      localtime_r(&seconds, &local);
      char stamp[80];
      const int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.000 ",
                                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour, local.tm_min, local.tm_sec);
      text.assign(stamp, static_cast<size_t>(length));
      millisAt = text.size() - 4;
      text += program_invocation_short_name;
      text += '[' + std::to_string(getpid()) + ':' + std::to_string(syscall(SYS_gettid)) + "] ";
      second = seconds;
    }
    text[millisAt] = static_cast<char>('0' + millis / 100);
    text[millisAt + 1] = static_cast<char>('0' + millis / 10 % 10);
    text[millisAt + 2] = static_cast<char>('0' + millis % 10);
    return text;
  }
};

thread_local LinePrefix prefix;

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
  const std::string& head = prefix.now();
  // A message that ends its own line (a script's error text) gets no second line break.
  const bool endsLine = !message.empty() && message.back() == '\n';
  const size_t size = head.size() + message.size() + (endsLine ? 0 : 1);
  const auto append = [&](std::string& out) {
    out += head;
    out += message;
    if (!endsLine) out += '\n';
  };
  if (batch.depth > 0 && size <= PIPE_BUF) {
    if (batch.pending.size() + size > PIPE_BUF) batch.flush();
    append(batch.pending);
    return;
  }
  if (batch.depth > 0) batch.flush();  // a line that needs writes of its own keeps its place
  thread_local std::string line;
  line.clear();
  append(line);
  writeWhole(line);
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
