// The grammar of the report script's standard output.
//
// Line feeds become "|"; the report section lies between the first and the second "___" (or
// runs to the end); "." ends each entry of the section, and what follows the last "." is no
// entry. "prevents Display Sleep" in any piece of the section, or "prevents Sleep" in any
// entry, sets its flag. An entry is cleaned of every "|"; a cleaned entry with "<" is a row,
// bold up to its first "<", named by the text before its first "<-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace module {

struct ReportRow {
  std::u16string text;      // the cleaned entry
  size_t boldLength = 0;    // units before the first "<"
  std::u16string nameText;  // the text before the first "<-", not yet trimmed
  size_t outputEnd = 0;     // where its entry ends in the report's `output`
};

struct Report {
  bool systemSleepPrevented = false;
  bool displaySleepPrevented = false;
  std::u16string output;  // "\r" and the cleaned entry, for every entry
  std::vector<ReportRow> rows;
};

// The report in `text`; nothing (undecodable output) gives the empty report.
Report parseReport(std::optional<std::u16string> text);

// The height of a table of `rows` rows: 35 each, plus 1, worked out in 32-bit signed
// integers (wrapping as the platform's int arithmetic does).
int32_t tableHeight(size_t rows);

}  // namespace module
