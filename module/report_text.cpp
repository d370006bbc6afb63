#include "module/report_text.h"

#include "platform/base/text.h"
#include "report/format.h"

namespace module {
namespace {

// The first `bound` bytes of `output` up to the end of the last whole entry in them: what a
// report that passed its bound still tells for certain.
std::string_view wholeEntries(std::string_view output, size_t bound) {
  const std::string_view read = output.substr(0, bound);
  const size_t end = read.rfind(report::kEntryEnd);
  return end == std::string_view::npos ? std::string_view() : read.substr(0, end + 1);
}

}  // namespace

std::optional<std::u16string> reportText(std::string_view output, OutputEnd end, size_t bound) {
  switch (end) {
    case OutputEnd::Whole:
      return platform::decodeUtf8(output);
    case OutputEnd::PassedBound:
      return platform::decodeUtf8(wholeEntries(output, bound));
    case OutputEnd::CutShort:
      break;
  }
  return std::nullopt;
}

}  // namespace module
