// JSON as Lumox writes it, with nlohmann's JSON for Modern C++: objects keep their members in
// the order they were set (the order the documentation gives), and every text goes out whole.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace platform {

using Json = nlohmann::ordered_json;

// `value` as one line of JSON. Text is UTF-8 as it stands, control characters escaped; a byte
// that is not UTF-8 becomes U+FFFD rather than failing the whole line.
inline std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform
