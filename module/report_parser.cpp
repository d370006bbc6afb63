#include "module/report_parser.h"

#include <algorithm>
#include <utility>

#include "hostlink/protocol.h"
#include "report/format.h"

namespace module {
namespace {

// The report's words in UTF-16, which the parser counts in.
constexpr auto kSectionUnits = report::utf16<report::kSectionMarker.size()>(report::kSectionMarker);
constexpr auto kNameUnits = report::utf16<report::kNameMarker.size()>(report::kNameMarker);
constexpr auto kDisplayUnits =
    report::utf16<report::kDisplaySleepPhrase.size()>(report::kDisplaySleepPhrase);
constexpr auto kSystemUnits =
    report::utf16<report::kSystemSleepPhrase.size()>(report::kSystemSleepPhrase);
constexpr std::u16string_view kSectionMarker(kSectionUnits.data(), kSectionUnits.size());
constexpr std::u16string_view kNameMarker(kNameUnits.data(), kNameUnits.size());
constexpr std::u16string_view kDisplayPhrase(kDisplayUnits.data(), kDisplayUnits.size());
constexpr std::u16string_view kSystemPhrase(kSystemUnits.data(), kSystemUnits.size());
constexpr char16_t kEntryEnd = report::kEntryEnd;
constexpr char16_t kRowMarker = report::kRowMarker;
constexpr char16_t kLineFeedStandIn = report::kLineFeedStandIn;

bool contains(std::u16string_view piece, std::u16string_view phrase) {
  return piece.find(phrase) != std::u16string_view::npos;
}

}  // namespace

Report parseReport(std::optional<std::u16string> decoded) {
  Report report;
  if (!decoded) return report;
  std::u16string text = std::move(*decoded);
  std::replace(text.begin(), text.end(), u'\n', kLineFeedStandIn);

  const size_t first = text.find(kSectionMarker);
  if (first == std::u16string::npos) return report;
  const size_t start = first + kSectionMarker.size();
  const size_t second = text.find(kSectionMarker, start);
  const std::u16string_view section = std::u16string_view(text).substr(
      start, second == std::u16string::npos ? std::u16string::npos : second - start);

  size_t pieceStart = 0;
  for (;;) {
    const size_t end = section.find(kEntryEnd, pieceStart);
    const std::u16string_view piece =
        section.substr(pieceStart, end == std::u16string_view::npos ? std::u16string_view::npos
                                                                    : end - pieceStart);
    if (contains(piece, kDisplayPhrase)) report.displaySleepPrevented = true;
    if (end == std::u16string_view::npos) break;  // the trailing piece is no entry
    if (contains(piece, kSystemPhrase)) report.systemSleepPrevented = true;

    std::u16string cleaned(piece);
    cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), kLineFeedStandIn), cleaned.end());
    report.output += u'\r';
    report.output += cleaned;
    const size_t marker = cleaned.find(kRowMarker);
    if (marker != std::u16string::npos) {
      const size_t name = cleaned.find(kNameMarker);
      ReportRow row;
      row.boldLength = marker;
      row.nameText = cleaned.substr(0, name);
      row.text = std::move(cleaned);
      row.outputEnd = report.output.size();
      report.rows.push_back(std::move(row));
    }
    pieceStart = end + 1;
  }
  return report;
}

int32_t tableHeight(size_t rows) {
  // Unsigned arithmetic wraps where signed overflow would be undefined; 2 rows give 2 * 35 + 1 =
  // 71.
  return static_cast<int32_t>(static_cast<uint32_t>(rows) *
                                  static_cast<uint32_t>(hostlink::kRowHeight) +
                              static_cast<uint32_t>(hostlink::kHeightBase));
}

}  // namespace module
