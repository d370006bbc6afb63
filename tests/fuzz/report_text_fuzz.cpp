// The collector's report of one logind lock whose name and reason are any bytes (split at the
// first NUL), read back by the module's own parser: it decodes, holds exactly that one row and
// says exactly what the lock holds off, whatever the texts try to spell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collector/report.h"
#include "module/report_parser.h"
#include "platform/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string who(input.substr(0, cut));
  const std::string why(cut == std::string_view::npos ? "" : input.substr(cut + 1));
  collector::Answers answers;
  // Process 0 has no name: an empty `who` reads "Unknown".
  answers.logind = {{"sleep", who, why, "block", 1000, 0}};
  collector::ApplicationNames names({});  // no desktop entries: ids read as they are
  const std::string text = collector::reportOf(answers, names);
  const auto decoded = platform::decodeUtf8(text);
  if (!decoded) std::abort();
  const module::Report report = module::parseReport(decoded);
  if (report.rows.size() != 1) std::abort();
  if (!report.systemSleepPrevented || report.displaySleepPrevented) std::abort();
  const std::u16string& row = report.rows[0].text;
  if (row.find(u"<-") == std::u16string::npos || row.find(u'\n') != std::u16string::npos) {
    std::abort();
  }
  return 0;
}
