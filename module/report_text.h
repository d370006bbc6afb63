// The first step of a report: which of the script's bytes count, decoded once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace module {

// How the script's standard output ended.
enum class OutputEnd {
  Whole,        // it closed its output
  PassedBound,  // it wrote more than the bound, and was ended
  CutShort,     // anything else that ended it early: a timeout, a failed wait, an error stream
                // that passed its bound
};

// The report's text in `output`: all of it when whole; when the output passed `bound`, the
// whole entries read before it (the rows that came first keep the machine awake as much as
// those that never came); nothing when it was cut short or is not UTF-8.
std::optional<std::u16string> reportText(std::string_view output, OutputEnd end, size_t bound);

}  // namespace module
