#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What `body` writes to standard error, read back from a temporary file.
std::string capturedLog(const std::function<void()>& body) {
  std::FILE* file = std::tmpfile();
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

TEST(Log, OneLinePerCallWithTheStampNameAndIdsAndNoSecondLineFeed) {
  const std::string text = capturedLog([] {
    platform::log("first");
    platform::log("an error text that ends its own line\n");
    platform::log("");
  });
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

TEST(Log, LinesOfTwoThreadsNeverInterleave) {
  const std::string text = capturedLog([] {
    const auto writer = [](char c) {
      for (int i = 0; i < 2000; ++i) platform::log(std::string(300, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
  });
  std::istringstream lines(text);
  size_t n = 0;
  for (std::string l; std::getline(lines, l); ++n) {
    const std::string message = l.substr(l.find("] ") + 2);
    ASSERT_TRUE(message == std::string(300, 'a') || message == std::string(300, 'b')) << l;
  }
  EXPECT_EQ(n, 4000u);
}
