/*
 * Decodes a payload's row archive into rows of UTF-8 text, each split into a lead, which is the
 * styled first run, and the rest. decodeRows unarchives the bytes and passes each record to rowOf.
 * The first failure on that path ends the decoding without rows and leaves its reason in whyNot.
 */
#include "status/rows.h"

#include <ctime>

#include "hostlink/protocol.h"
#include "platform/archive_reader/keyed_unarchiver.h"
#include "platform/base/text.h"

namespace host {

using platform::PlistDictionary;
using platform::PlistValue;

std::string clockText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return stamp;
}

std::optional<Row> rowOf(const platform::ObjectValue& record, std::string& whyNot) {
  const auto* msgValue = record.find(hostlink::kMessageKey);
  const auto* msg = msgValue ? msgValue->as<platform::AttributedString>() : nullptr;
  const auto* iconValue = record.find(hostlink::kIconKey);
  const auto* icon = iconValue ? iconValue->as<std::string>() : nullptr;
  if (!msg || !icon) {
    whyNot = "a row lacks its styled \"msg\" or its \"iconRAW\" text";
    return std::nullopt;
  }
  const auto& runs = msg->runs();
  // Any font on the first run makes that run the lead; a text that is empty or starts with a run
  // without a font has an empty lead.
  const size_t bold = !runs.empty() && runs.front().font ? runs.front().length : 0;
  const std::u16string_view units = msg->string();
  Row row{platform::encodeUtf8(units), platform::encodeUtf8(units.substr(0, bold)), "", *icon};
  // The rest is the text after the lead, unless the lead ends inside a surrogate pair: then
  // each part has U+FFFD for its half.
  const bool splitsPair = bold > 0 && bold < units.size() && units[bold - 1] >= 0xD800 &&
                          units[bold - 1] < 0xDC00 && units[bold] >= 0xDC00 &&
                          units[bold] <= 0xDFFF;
  // Run lengths count UTF-16 units, but `text` is cut in bytes: a lead of "Zoé" is 3 units and 4
  // bytes, so the rest starts at byte 4. With a split pair the lead's bytes are no prefix of
  // `text`, so the rest is encoded on its own.
  row.rest =
      splitsPair ? platform::encodeUtf8(units.substr(bold)) : row.text.substr(row.lead.size());
  return row;
}

std::optional<std::vector<Row>> decodeRows(const PlistDictionary& payload, std::string& whyNot) {
  const PlistValue* data = payload.find(hostlink::kDataKey);
  const auto* bytes = data ? data->as<platform::PlistData>() : nullptr;
  if (!bytes) {
    whyNot = "no row archive";
    return std::nullopt;
  }
  const auto root = platform::unarchiveObject(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), whyNot);
  if (!root) return std::nullopt;
  const auto* records = root->as<platform::ObjectArray>();
  if (!records) {
    whyNot = "the archive holds no array";
    return std::nullopt;
  }
  std::vector<Row> rows;
  rows.reserve(records->size());
  for (const auto& record : *records) {
    auto row = rowOf(record, whyNot);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace host
