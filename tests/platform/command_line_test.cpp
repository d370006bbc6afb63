/*
 * Runs platform::readArguments over tables of argument lists and checks one usage message from
 * platform::usageErrorText. Both tables share kOptions, and what tells success from failure is the
 * alternative held by the returned variant: ParsedArguments, or a string with the message. Rows
 * don't depend on each other, and SCOPED_TRACE names the words of the row that failed.
 */
#include "platform/base/command_line.h"

#include <gtest/gtest.h>

namespace {

using platform::GivenOption;
using platform::ParsedArguments;

// The names are chosen for how they overlap: "history" is the start of "history-chart", so
// "--hist" fits both, while "--sin" fits "since" alone. Adding a name that begins with "sin" would
// break the abbreviation case.
const std::vector<platform::Option> kOptions = {
    {"since", "a WHEN"}, {"history"}, {"history-chart", "a FILE.svg"}, {"flag"}, {"help", "", 'h'}};

// The command is optional so that two outcomes stay apart: nullopt when there is no "--", an empty
// vector when "--" comes last.
struct Read {
  std::vector<GivenOption> options;
  std::vector<std::string> words;
  std::optional<std::vector<std::string>> command;
};

TEST(CommandLine, ReadsOptionsWordsAndTheCommandAfterTheDashes) {
  const std::pair<std::vector<std::string>, Read> cases[] = {
      {{"--since", "7d"}, {{{"since", "7d"}}, {}, {}}},
      {{"--since=7d"}, {{{"since", "7d"}}, {}, {}}},
      {{"--since="}, {{{"since", ""}}, {}, {}}},
      {{"--sin", "7d"}, {{{"since", "7d"}}, {}, {}}},  // an abbreviation that is no other's
      {{"--history"}, {{{"history", {}}}, {}, {}}},    // whole, though another begins with it
      {{"-h"}, {{{"help", {}}}, {}, {}}},
      // Words keep their places among the options, and what follows "--" is left as it is.
      {{"2h", "--flag", "-", "--", "make", "--flag", "-j5", "--"},
       {{{"flag", {}}}, {"2h", "-"}, std::vector<std::string>{"make", "--flag", "-j5", "--"}}},
      {{"--"}, {{}, {}, std::vector<std::string>{}}},
      {{"--since", "--"}, {{{"since", "--"}}, {}, {}}},  // an argument, not the end
      {{"--since", "-5m"}, {{{"since", "-5m"}}, {}, {}}},
      {{"-5m", "--flag"}, {{{"flag", {}}}, {"-5m"}, {}}},  // a negative number, not options
  };
  for (const auto& [words, want] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const auto read = platform::readArguments(words, kOptions);
    // Stops the test here, since std::get below would throw on the other alternative. The streamed
    // text is evaluated only on failure, when the string is there to read.
    ASSERT_TRUE(std::holds_alternative<ParsedArguments>(read)) << std::get<std::string>(read);
    const auto& parsed = std::get<ParsedArguments>(read);
    EXPECT_EQ(parsed.options, want.options);
    EXPECT_EQ(parsed.words, want.words);
    EXPECT_EQ(parsed.command, want.command);
  }
}

TEST(CommandLine, SaysWhatIsWrong) {
  // In "-hx" the h is a known letter, so the message names only the x. For "--frobnicate=3" the
  // message leaves out "=3".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--frobnicate=3"}, "unknown option --frobnicate"},
      {{"--hist"}, "ambiguous option --hist: --history or --history-chart"},
      {{"--since"}, "--since needs a WHEN"},
      {{"--history-chart"}, "--history-chart needs a FILE.svg"},
      {{"--flag=yes"}, "--flag takes no argument"},
      {{"-x"}, "unknown option -x"},
      {{"-hx"}, "unknown option -x"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const auto read = platform::readArguments(words, kOptions);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), message);
  }
}

// The program's name goes in twice, at the front and in the hint, and the text ends in its own
// line feed.
TEST(CommandLine, AWrongOneIsSaidInOneForm) {
  EXPECT_EQ(platform::usageErrorText("lumox-host", "unknown option --frobnicate"),
            "lumox-host: unknown option --frobnicate (see lumox-host --help)\n");
}

}  // namespace
