/*
 * Checks the trimming of leading and trailing spaces, both in the bare function and through the
 * Lumox controller, which also writes the examined units to the log. The trim helper collects the
 * units handed to the callback, so a case pins the result and the order of examination together.
 * The last test reads the real log by pointing standard error at a temporary file for the length
 * of three calls.
 */
#include "module/trimming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "module/lumox.h"
#include "platform/base/text.h"

using module::removeLeadingAndTrailingSpaces;

namespace {

struct Trimmed {
  std::u16string result;
  std::u16string logged;  // the units handed to the log, in order
};

Trimmed trim(std::u16string_view text) {
  Trimmed t;
  t.result = removeLeadingAndTrailingSpaces(text, [&](char16_t unit) { t.logged += unit; });
  return t;
}

}  // namespace

TEST(Trimming, RemovesOnlyLeadingAndTrailingSpacesAndLogsEveryUnitExamined) {
  struct Case {
    const char* what;
    std::u16string input, result, logged;
  };
  // The first pass examines the whole text from the front, the second goes back from the end up to
  // the first unit that is not a space. "ab  " thus logs its four units, then two spaces and "b".
  // Text without a space is returned with nothing logged, and a text of spaces alone leaves the
  // second pass nothing to examine.
  const Case cases[] = {
      {"empty", u"", u"", u""},
      {"no space, tabs and line breaks at the ends", u"\tab\n", u"\tab\n", u""},
      {"one space", u" ", u"", u" "},
      {"only spaces: all from the first pass", u"   ", u"", u"   "},
      {"leading only: second pass logs the last unit", u"  ab", u"ab", u"  abb"},
      {"trailing only", u"ab  ", u"ab", u"ab    b"},
      {"the worked example", u"  ab c ", u"ab c", u"  ab c  c"},
      {"inner space stays", u"a b", u"a b", u"a bb"},
      {"a tab after leading spaces ends the dropping", u"  \t x", u"\t x", u"  \t xx"},
      {"a tab before trailing spaces stays", u"x\t  ", u"x\t", u"x\t    \t"},
      {"a NUL is an ordinary unit", std::u16string(u" \0 ", 3), std::u16string(u"\0", 1),
       std::u16string(u" \0  \0", 5)},
      {"other scripts and pairs come through", u" Ünïcødé 𝄞 ", u"Ünïcødé 𝄞", u" Ünïcødé 𝄞  \xDD1E"},
  };
  for (const auto& c : cases) {
    const auto t = trim(c.input);
    EXPECT_EQ(t.result, c.result) << c.what;
    EXPECT_EQ(t.logged, c.logged) << c.what;
  }
}

TEST(Trimming, LongInputsWork) {
  std::u16string text(3'000'000, u'x');
  // Puts in as many units as it takes out, so the length stays at 3,000,000.
  text.replace(0, 1000, 1000, u' ');
  text.replace(text.size() - 1000, 1000, 1000, u' ');
  size_t logged = 0;
  const auto result = removeLeadingAndTrailingSpaces(text, [&](char16_t) { ++logged; });
  EXPECT_EQ(result, std::u16string(2'998'000, u'x'));
  // One call per unit in the first pass, then 1000 trailing spaces and the x that stops the
  // second.
  EXPECT_EQ(logged, 3'000'000u + 1001u);
}

TEST(Trimming, TheControllerLogsOneLineWithTheUnitItselfPerUnit) {
  // Capture standard error, where the log goes.
  char path[] = "/tmp/lumox-log-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  auto controller = std::make_shared<Lumox>();
  const auto example = controller->stringByRemovingLeadingAndTrailingWhiteSpaces(u"  ab c ");
  // A high surrogate with no partner: the result keeps the unit, while the log shows it as U+FFFD.
  const auto lone = controller->stringByRemovingLeadingAndTrailingWhiteSpaces(
      std::u16string{u' ', char16_t(0xD834)});
  const auto untouched = controller->stringByRemovingLeadingAndTrailingWhiteSpaces(u"none");
  dup2(saved, STDERR_FILENO);
  close(saved);

  std::vector<std::string> messages;
  FILE* in = fdopen(file, "r");
  // dup2 made both descriptors share one file position, which the log writes have left at the end.
  rewind(in);
  char line[256];
  while (fgets(line, sizeof line, in)) {
    std::string text = line;
    text.pop_back();  // newline
    // Searches for the "] " that ends the log prefix and keeps what follows, so a message of a
    // single space survives.
    messages.push_back(text.substr(text.find("] ") + 2));
  }
  fclose(in);
  unlink(path);

  EXPECT_EQ(example, u"ab c");
  EXPECT_EQ(lone, std::u16string(1, char16_t(0xD834)));
  EXPECT_EQ(untouched, u"none");
  // Nine lines come from the first text and three from the second; "none" adds no line.
  const std::vector<std::string> expected = {" ", " ", "a", "b", " ", "c", " ", " ", "c",
                                             // the lone surrogate: first pass, then second
                                             " ", "\xEF\xBF\xBD", "\xEF\xBF\xBD"};
  EXPECT_EQ(messages, expected);
}
