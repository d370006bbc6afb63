// The rows of a data notification, read from the archive under "data".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/plist_value.h"
#include "platform/values/styled_text.h"

namespace host {

// One row of the table.
struct Row {
  std::string text;  // UTF-8
  std::string lead;  // the bold beginning of `text`
  std::string rest;  // the plain rest
  std::string icon;

  bool operator==(const Row&) const = default;
};

// HH:MM:SS of `when`, local time.
std::string clockText(std::time_t when);

// The row a record of the archive holds; nothing, with the reason, when it is no row.
std::optional<Row> rowOf(const platform::ObjectValue& record, std::string& whyNot);

// The rows of a data notification's payload; nothing, with the reason, when the archive is
// missing or cannot be read.
std::optional<std::vector<Row>> decodeRows(const platform::PlistDictionary& payload,
                                           std::string& whyNot);

}  // namespace host
