// The words of the report: what the collector writes and the module reads, and what the hosts
// read back from its rows. A report is a header line, then its table between two lines of
// "___"; each entry of the table is "<application> <- <phrase> (<reason>)." on a line of its
// own. Plain C++ alone, so that the collector, which links nothing else, spells them here too.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace report {

inline constexpr std::string_view kSectionMarker = "___";  // before and after the table
inline constexpr std::string_view kNameMarker = "<-";      // ends the application's name
inline constexpr char kRowMarker = '<';                    // an entry that holds it is a row
inline constexpr char kEntryEnd = '.';
// The reader takes each line feed for this, and drops it from the entries.
inline constexpr char kLineFeedStandIn = '|';
// What an entry's application holds off; both begin with kPhrasePrefix.
inline constexpr std::string_view kSystemSleepPhrase = "prevents Sleep";
inline constexpr std::string_view kDisplaySleepPhrase = "prevents Display Sleep";
inline constexpr std::string_view kPhrasePrefix = "prevents ";

// An ASCII text as UTF-16 code units, for readers that count in them:
// `constexpr auto units = report::utf16<kNameMarker.size()>(kNameMarker);`
template <size_t N>
constexpr std::array<char16_t, N> utf16(std::string_view ascii) {
  std::array<char16_t, N> units{};
  for (size_t i = 0; i < N; ++i) units[i] = static_cast<char16_t>(ascii[i]);
  return units;
}

}  // namespace report
