/*
 * Checks how the text of a power report becomes flags, output and rows, how high the table of rows
 * is, and how many rows fit one message. The grammar cases go through parse, which decodes UTF-8
 * first, so the lengths they compare count UTF-16 units. The later tests take the steps around the
 * parser: reportText decides which bytes of the output count as a report, and rowsThatFit asks a
 * callback for sizes until one is within the budget.
 */
#include "module/report_parser.h"
#include "module/message_fit.h"
#include "module/report_text.h"

#include <gtest/gtest.h>

#include "platform/base/text.h"

using module::parseReport;
using module::Report;

namespace {

Report parse(const char* utf8) {
  return parseReport(platform::decodeUtf8(utf8));
}

struct Row {
  std::u16string text;
  // Counts the UTF-16 units before the '<': 5 for "AppA <- prevents Sleep", 0 where the entry
  // begins with it.
  size_t bold;
  // What stands before "<-", its trailing space included. A row with '<' but no "<-", such as "App
  // <1", has its whole text here although its bold part ends at 4.
  std::u16string name;
};

void expectRows(const Report& report, const std::vector<Row>& rows, const char* what) {
  // ASSERT_EQ leaves only this helper, so the loop never indexes past the shorter list and the
  // calling test goes on with its next case.
  ASSERT_EQ(report.rows.size(), rows.size()) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(report.rows[i].text, rows[i].text) << what << " row " << i;
    EXPECT_EQ(report.rows[i].boldLength, rows[i].bold) << what << " row " << i;
    EXPECT_EQ(report.rows[i].nameText, rows[i].name) << what << " row " << i;
  }
}

}  // namespace

TEST(ReportGrammar, CasesOfTheReport) {
  struct Case {
    const char* what;
    const char* text;
    bool system, display;
    // Each entry has a carriage return before it and loses its line feeds and pipes, so "a|b <-
    // c|d." gives "\rab <- cd".
    std::u16string output;
    std::vector<Row> rows;
  };
  // Entries end at full stops inside the section after "___": "com.example <- prevents Sleep." is
  // cut into "com" and "example <- prevents Sleep", and only the second has the '<' that makes a
  // row.
  const Case cases[] = {
      {"five lines",
       "head\n___\nAppA <- prevents Sleep.\nAppB <- prevents Display Sleep.\n___\n",
       true,
       true,
       u"\rAppA <- prevents Sleep\rAppB <- prevents Display Sleep",
       {{u"AppA <- prevents Sleep", 5, u"AppA "},
        {u"AppB <- prevents Display Sleep", 5, u"AppB "}}},
      {"trailing piece sets only the display flag",
       "___x <- y.prevents Display Sleep",
       false,
       true,
       u"\rx <- y",
       {{u"x <- y", 2, u"x "}}},
      {"an entry split by a line feed",
       "___AppC\n<- prevents Sleep.",
       true,
       false,
       u"\rAppC<- prevents Sleep",
       {{u"AppC<- prevents Sleep", 4, u"AppC"}}},
      {"a phrase split by a line feed sets nothing",
       "___A <- prevents\nSleep.",
       false,
       false,
       u"\rA <- preventsSleep",
       {{u"A <- preventsSleep", 2, u"A "}}},
      {"a full stop in a name cuts the entry",
       "___com.example <- prevents Sleep.",
       true,
       false,
       u"\rcom\rexample <- prevents Sleep",
       {{u"example <- prevents Sleep", 8, u"example "}}},
      {"an entry that begins with <-",
       "___<- prevents Sleep.",
       true,
       false,
       u"\r<- prevents Sleep",
       {{u"<- prevents Sleep", 0, u""}}},
      {"< without <-", "___App <1.", false, false, u"\rApp <1", {{u"App <1", 4, u"App <1"}}},
      {"an entry without < is a line, not a row, and still sets its flag",
       "___nothing prevents Sleep.",
       true,
       false,
       u"\rnothing prevents Sleep",
       {}},
      {"phrases outside the section",
       "prevents Sleep.___a.___prevents Display Sleep.",
       false,
       false,
       u"\ra",
       {}},
      {"no full stop: no entries", "___prevents Sleep <-", false, false, u"", {}},
      {"empty", "", false, false, u"", {}},
      {"no section", "App <- prevents Sleep.", false, false, u"", {}},
      {"only the marker", "___", false, false, u"", {}},
      {"pipes the script writes vanish",
       "___a|b <- c|d.",
       false,
       false,
       u"\rab <- cd",
       {{u"ab <- cd", 3, u"ab "}}},
      {"outside the BMP before the cut",
       "___𝄞x <- prevents Sleep.",
       true,
       false,
       u"\r𝄞x <- prevents Sleep",
       {{u"𝄞x <- prevents Sleep", 4, u"𝄞x "}}},
  };
  for (const auto& c : cases) {
    const auto report = parse(c.text);
    EXPECT_EQ(report.systemSleepPrevented, c.system) << c.what;
    EXPECT_EQ(report.displaySleepPrevented, c.display) << c.what;
    EXPECT_EQ(report.output, c.output) << c.what;
    expectRows(report, c.rows, c.what);
  }
}

TEST(ReportGrammar, UndecodableOutputIsTheEmptyReport) {
  const auto report = parseReport(std::nullopt);
  EXPECT_FALSE(report.systemSleepPrevented || report.displaySleepPrevented);
  EXPECT_TRUE(report.output.empty());
  EXPECT_TRUE(report.rows.empty());
}

TEST(ReportGrammar, ManyAndLongEntries) {
  std::string text = "___";
  for (int i = 0; i < 100000; ++i) text += "P" + std::to_string(i) + " <- prevents Sleep.";
  EXPECT_EQ(parse(text.c_str()).rows.size(), 100000u);
  const std::string huge = "___" + std::string(1000000, 'x') + " <- y.";
  const auto report = parse(huge.c_str());
  ASSERT_EQ(report.rows.size(), 1u);
  // A million letters and the space before '<'.
  EXPECT_EQ(report.rows[0].boldLength, 1000001u);
}

TEST(ReportGrammar, TableHeightIs35ARowPlusOneIn32BitIntegers) {
  // 35 * 61'356'675 + 1 is 2'147'483'626, just within int32_t; one row more gives 2'147'483'661,
  // which wraps by 2^32 to -2'147'483'635.
  const struct {
    size_t rows;
    int32_t height;
  } cases[] = {{0, 1},
               {2, 71},
               {20, 701},
               {100'001, 3'500'036},
               {61'356'675, 2'147'483'626},
               {61'356'676, -2'147'483'635}};
  for (const auto& c : cases) EXPECT_EQ(module::tableHeight(c.rows), c.height) << c.rows;
}

TEST(ReportText, OutputCutAtItsBoundKeepsItsWholeEntries) {
  // The bound counts bytes. "___\nA <- prevents Sleep." has 24, so a bound of 30 leaves six bytes
  // of the next entry, which are dropped, and a bound of 23 loses the full stop that ends the only
  // entry.
  const struct {
    const char* output;
    size_t bound;
    const char* kept;
  } cases[] = {
      {"___\nA <- prevents Sleep.\nB <- prevents Sleep.\n", 100,
       "___\nA <- prevents Sleep.\nB <- prevents Sleep."},
      {"___\nA <- prevents Sleep.\nB <- prevents Sleep.\n", 30, "___\nA <- prevents Sleep."},
      {"___\nA <- prevents Sleep.", 24, "___\nA <- prevents Sleep."},  // ends on the bound
      {"___\nA <- prevents Sleep.", 23, ""},                           // no entry is whole
      {"___\nÄ <- prevents Sleep.\nB\xC3\x84", 27,
       "___\nÄ <- prevents Sleep."},  // cut in a character
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module::reportText(c.output, module::OutputEnd::PassedBound, c.bound),
              platform::decodeUtf8(c.kept))
        << c.output << " " << c.bound;
  }
}

// Output that closed is the report whole, decoded once; output cut short otherwise, or that is
// not UTF-8, is no report.
TEST(ReportText, WholeOutputIsTheReportAndOutputCutShortNone) {
  const std::string output = "___\nA <- prevents Sleep.\n";
  // The bound of 10 is below the 25 bytes of the output and changes nothing here.
  EXPECT_EQ(module::reportText(output, module::OutputEnd::Whole, 10), platform::decodeUtf8(output));
  EXPECT_EQ(module::reportText(output, module::OutputEnd::CutShort, 100), std::nullopt);
  EXPECT_EQ(module::reportText("___\nA\xC0 <- prevents Sleep.", module::OutputEnd::Whole, 100),
            std::nullopt);
}

// The rows one message carries: all, measured once, when they fit; else the share that fits,
// then fewer, and the last size asked is that of the count given.
TEST(MessageFit, TheFirstRowsThatFitAndTheMessageLastMadeIsTheirs) {
  // With a budget of 500 and a header of 100, 100 rows take 1100. The share 100 * 500 / 1100 is
  // 45, which takes 550; a tenth fewer is 40, which takes exactly 500 and fits at the third
  // asking. Where not even the header fits, the counts fall 100, 4, 3, 2, 1, 0, six askings in
  // all.
  const struct {
    size_t rows, budget, header, perRow;
    size_t kept;
    size_t asked;
  } cases[] = {
      {100, 10'000, 0, 10, 100, 1},  // fits whole: measured once
      {100, 500, 0, 10, 50, 2},      // the share that fits fits at once
      {100, 500, 100, 10, 40, 3},    // a header makes the share too many: a tenth fewer
      {100, 50, 100, 10, 0, 6},      // not even the header fits: none, measured with none
      {0, 50, 100, 10, 0, 1},        // no rows: measured once, none
  };
  for (const auto& c : cases) {
    std::vector<size_t> asked;
    const size_t kept = module::rowsThatFit(c.rows, c.budget, [&](size_t n) {
      asked.push_back(n);
      return c.header + n * c.perRow;
    });
    EXPECT_EQ(kept, c.kept) << c.rows << " rows in " << c.budget;
    EXPECT_EQ(asked.size(), c.asked) << c.rows << " rows in " << c.budget;
    // A callback that builds the message as it measures is left holding the one for the last count
    // asked, so that has to be the count returned.
    EXPECT_EQ(asked.back(), kept);
  }
}
