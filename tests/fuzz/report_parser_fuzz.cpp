// The report grammar on any bytes, with the invariants every report keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "module/report_parser.h"
#include "platform/base/text.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// The report section as the grammar cuts it, line feeds already "|".
std::u16string sectionOf(std::u16string text) {
  for (auto& unit : text) {
    if (unit == u'\n') unit = u'|';
  }
  const auto first = text.find(u"___");
  if (first == std::u16string::npos) return u"";
  const auto second = text.find(u"___", first + 3);
  return text.substr(first + 3,
                     second == std::u16string::npos ? std::u16string::npos : second - first - 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text =
      platform::decodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const module::Report report = module::parseReport(text);
  require(report.output.empty() || report.output.front() == u'\r');
  require(module::tableHeight(report.rows.size()) ==
          35 * static_cast<int64_t>(report.rows.size()) + 1);
  for (const auto& row : report.rows) {
    const auto cut = row.text.find(u'<');
    require(cut != std::u16string::npos && cut == row.boldLength);
    require(row.text.find(u'|') == std::u16string::npos);
    require(row.text.compare(0, row.nameText.size(), row.nameText) == 0);
  }
  const std::u16string section = text ? sectionOf(*text) : u"";
  if (report.displaySleepPrevented) {
    require(section.find(u"prevents Display Sleep") != std::u16string::npos);
  }
  if (report.systemSleepPrevented) require(section.find(u"prevents Sleep") != std::u16string::npos);
  if (!text) require(report.rows.empty() && report.output.empty());
  return 0;
}
