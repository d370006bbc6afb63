/*
 * Splits the module's log stream into lines and tells which of them are routine. A line is judged
 * by its message alone, once the stamp and the "Name[pid:tid] " prefix have matched; a line that
 * does not parse is never routine, so unknown forms stay visible. The line buffer keeps an
 * unfinished tail between calls, so its user must ask for the rest once the stream ends.
 */
#include "children/module_log.h"

#include <array>
#include <cctype>

#include "platform/base/text.h"

namespace host {
namespace {

constexpr std::array<std::string_view, 4> kRoutineMessages = {"Fire Timer---------------",
                                                              "Creating Task", "Parsing..", ""};

// "YYYY-MM-DD hh:mm:ss.mmm " with digits where the letters are.
constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd.ddd ";

// Checks the shape only, so month 99 passes. The length test comes first because the loop indexes
// `line` by the shape's positions.
bool hasStamp(std::string_view line) {
  if (line.size() < kStampShape.size()) return false;
  for (size_t i = 0; i < kStampShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) return false;
  }
  return true;
}

// The message after "Name[pid:tid] ", or nothing when the line has no such prefix.
bool messageOf(std::string_view line, std::string_view& message) {
  if (!hasStamp(line)) return false;
  const std::string_view rest = line.substr(kStampShape.size());
  const size_t open = rest.find('[');
  const size_t close = rest.find("] ", open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  // For "Lumox[12:34] Parsing..", `open` is 5 and `close` is 11, so the ids are the 5 characters
  // from 6, "12:34", and the message starts at 13.
  const std::string_view ids = rest.substr(open + 1, close - open - 1);
  const size_t colon = ids.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == ids.size()) return false;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Only the first colon is exempt, so a second one fails here as a non-digit.
    if (i != colon && !std::isdigit(static_cast<unsigned char>(ids[i]))) return false;
  }
  message = rest.substr(close + 2);
  return true;
}

}  // namespace

bool isRoutineModuleLine(std::string_view line) {
  std::string_view message;
  if (!messageOf(line, message)) return false;
  for (const std::string_view routine : kRoutineMessages) {
    if (message == routine) return true;
  }
  // One UTF-16 unit takes at most three bytes of UTF-8.
  if (message.size() > 3) return false;
  // "é" is two bytes but one unit, so it is routine; "ab" is two units and is not. Bytes that do
  // not decode are not routine either.
  const auto units = platform::decodeUtf8(message);
  return units && units->size() == 1;
}

std::vector<std::string> LineBuffer::append(std::string_view bytes) {
  std::vector<std::string> lines;
  for (const char c : bytes) {
    if (c == '\n') {
      lines.push_back(std::move(pending_));
      pending_.clear();
      continue;
    }
    pending_ += c;
    // Bounds what a stream without line feeds can make `pending_` hold. The cut counts bytes, so
    // it can fall inside a UTF-8 character.
    if (pending_.size() == kLongestLine) {
      lines.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  return lines;
}

std::string LineBuffer::rest() {
  std::string left = std::move(pending_);
  pending_.clear();
  return left;
}

}  // namespace host
