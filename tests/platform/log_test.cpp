/*
 * Checks platform::log and platform::LogBatch by the bytes that reach standard error. Two helpers
 * swap descriptor 2 for a temporary file or a pipe, run a body and put the old one back; the
 * file's size can be asked while the body runs, and the pipe is drained by a thread. The swap
 * holds for the whole process, so captures must not overlap. The tests then split the text into
 * lines and compare the messages.
 */
#include "platform/base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What `body` writes to standard error, read back from a temporary file.
std::string capturedLog(const std::function<void()>& body) {
  std::FILE* file = std::tmpfile();
  // A second descriptor for the real standard error, the only way back to it once dup2 has
  // replaced descriptor 2.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  // A batch opened inside the body ends with it, so its lines are still written to the file and
  // not to the restored standard error.
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Duplicated descriptors share one file offset, which the writes have left at the end; without
  // the rewind the loop below would read nothing.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// What `body` writes to standard error, read through a pipe as it comes: a pipe is where the
// writes of two threads could interleave.
std::string pipedLog(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  std::string text;
  // The reader has to run beside the body: a pipe holds a limited amount, and with nobody reading,
  // a full one would block the writers for good.
  std::thread reader([&] {
    char buffer[512];  // small reads, so that the pipe fills up now and then
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  });
  // Once ends[1] is closed below, descriptor 2 is the write end left in this function. An extra
  // one left open would keep the reader from seeing the end of the pipe.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  body();
  ::dup2(saved, STDERR_FILENO);  // closes the pipe's last write end: the reader ends
  ::close(saved);
  // The reader appends to text until it ends, so text may be returned only after the join.
  reader.join();
  ::close(ends[0]);
  return text;
}

// The size of the file behind descriptor 2, which means bytes written so far only inside
// capturedLog, where that is a regular file. Gives -1 if fstat fails.
off_t bytesOnStandardError() {
  struct stat status = {};
  return ::fstat(STDERR_FILENO, &status) == 0 ? status.st_size : -1;
}

// Cuts each line after its first "] ", the end of the ids, so a later "] " stays in the message.
// Every line must have that prefix.
std::vector<std::string> messagesOf(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> messages;
  for (std::string l; std::getline(lines, l);) messages.push_back(l.substr(l.find("] ") + 2));
  return messages;
}

}  // namespace

TEST(Log, OneLinePerCallWithTheStampNameAndIdsAndNoSecondLineFeed) {
  const std::string text = capturedLog([] {
    platform::log("first");
    platform::log("an error text that ends its own line\n");
    platform::log("");
  });
  // Group 1 is the message. regex_match wants the whole line, so a doubled line feed, which would
  // leave an empty line, fails here too.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[ ]+\[\d+:\d+\] (.*))");
  std::istringstream lines(text);
  std::vector<std::string> messages;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"first", "an error text that ends its own line", ""}));
}

TEST(Log, LinesOfTwoThreadsNeverInterleaveBatchedOrNot) {
  for (const bool batched : {false, true}) {
    const std::string text = pipedLog([batched] {
      const auto writer = [batched](char c) {
        for (int i = 0; i < 2000; ++i) {
          std::optional<platform::LogBatch> batch;
          if (batched && i % 500 == 0) batch.emplace();
          // 5000 bytes is past the 4096 that Linux writes to a pipe in one piece, so those lines
          // could be split by the other thread; the 300-byte ones are below it.
          platform::log(std::string(i % 7 == 0 ? 5000 : 300, c));
        }
      };
      std::thread a(writer, 'a'), b(writer, 'b');
      a.join();
      b.join();
    });
    const auto messages = messagesOf(text);
    for (const std::string& message : messages) {
      // A line torn by the other thread shows either as a second letter or as a wrong length.
      ASSERT_TRUE(message.find_first_not_of(message[0]) == std::string::npos &&
                  (message.size() == 300 || message.size() == 5000))
          << "batched " << batched << ": " << message.substr(0, 80);
    }
    EXPECT_EQ(messages.size(), 4000u) << "batched " << batched;
  }
}

TEST(Log, ABatchWritesItsLinesInOrderWhenItEndsOrIsFlushedAndNestedOnesWaitForTheOutermost) {
  // Starting at -1 makes both checks below fail if the measurements are never taken.
  off_t duringBatch = -1, flushed = -1;
  const std::string text = capturedLog([&] {
    platform::log("before");
    const off_t before = bytesOnStandardError();
    {
      platform::LogBatch outer;
      for (int i = 0; i < 3; ++i) platform::log(std::to_string(i));
      {
        platform::LogBatch inner;
        platform::log("inner");
      }
      platform::log("");
      // The inner batch has already ended here, so a difference of 0 shows that its end wrote
      // nothing.
      duringBatch = bytesOnStandardError() - before;
      platform::LogBatch::flush();  // all of it, now, with the batch still open
      flushed = bytesOnStandardError() - before;
      platform::log("after the flush");
    }
    for (int i = 0; i < 1000; ++i) {  // far more than one write holds
      platform::LogBatch batch;
      platform::log("x" + std::to_string(i));
    }
    platform::LogBatch many;
    for (int i = 0; i < 1000; ++i) platform::log(std::to_string(i));
  });
  EXPECT_EQ(duringBatch, 0);
  EXPECT_GT(flushed, 0);
  const auto messages = messagesOf(text);
  // Seven lines up to "after the flush", then 1000 from each loop: the "x" lines start at index 7,
  // the plain numbers at 1007.
  ASSERT_EQ(messages.size(), 2007u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 7),
            (std::vector<std::string>{"before", "0", "1", "2", "inner", "", "after the flush"}));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(messages[7 + i], "x" + std::to_string(i));
    ASSERT_EQ(messages[1007 + i], std::to_string(i));
  }
}
