#include "children/module_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string logged(const std::string& message) {
  return "2026-12-18 21:05:08.036 Lumox[25935:25938] " + message;
}

}  // namespace

TEST(ModuleLog, RoutineLinesAreToldFromTheOthers) {
  struct Case {
    std::string line;
    bool routine;
  };
  const Case cases[] = {
      {logged("Fire Timer---------------"), true},
      {logged("Creating Task"), true},
      {logged("Parsing.."), true},
      {logged(""), true},
      {logged("A"), true},
      {logged(" "), true},
      {logged("\xc3\xa9"), true},      // é, one unit
      {logged("\xef\xbf\xbd"), true},  // half of a surrogate pair, logged as U+FFFD
      {logged("Lumox.rb:3: syntax error"), false},
      {logged("Report too large for one notification: it carries the first 3811 of its 4067 rows"),
       false},
      {logged("Rows left out: the report keeps the 16 rows read before its output passed 16 MiB"),
       false},
      {logged("Cannot run the report script: No such file or directory"), false},
      {logged("ab"), false},
      {logged("\xc3"), false},              // a cut character is no character
      {logged("\xf0\x9f\x98\x80"), false},  // two units, which the module logs one by one
      {logged("Parsing.. "), false},
      {"second line of a script's error text", false},
      {"A", false},
      {"", false},
      {"2026-12-18 21:05:08.036 Lumox A", false},           // no ids
      {"2026-12-18 21:05:08.036 Lumox[x:1] A", false},      // ids that are not numbers
      {"2026-12-18 21:05:08 Lumox[25935:25938] A", false},  // no milliseconds
  };
  for (const Case& c : cases) EXPECT_EQ(host::isRoutineModuleLine(c.line), c.routine) << c.line;
}

TEST(ModuleLog, TheBufferCutsLinesWhereverTheReadsEnd) {
  host::LineBuffer buffer;
  EXPECT_EQ(buffer.append("one\ntw"), std::vector<std::string>{"one"});
  EXPECT_EQ(buffer.append("o\n\nthr"), (std::vector<std::string>{"two", ""}));
  EXPECT_EQ(buffer.append("ee"), std::vector<std::string>{});
  EXPECT_EQ(buffer.rest(), "three");
  EXPECT_EQ(buffer.rest(), "");

  const std::string huge(host::LineBuffer::kLongestLine * 2 + 5, 'x');
  const auto pieces = buffer.append(huge + "\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), host::LineBuffer::kLongestLine);
  EXPECT_EQ(pieces[1].size(), host::LineBuffer::kLongestLine);
  EXPECT_EQ(pieces[2], "xxxxx");
}
