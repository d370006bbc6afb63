// What a keyed archive says of itself, shared by its writer and its reader.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr uint64_t kArchiveVersion = 100000;
// The attribute key under which styled text keeps its font.
inline constexpr const char* kFontAttribute = "NSFont";

}  // namespace platform
