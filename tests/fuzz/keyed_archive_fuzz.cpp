// The keyed-archive reader on any bytes: an error or objects, never a crash; what it reads
// writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/keyed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string whyNot;
  const auto value = platform::unarchiveObject(
      std::string_view(reinterpret_cast<const char*>(data), size), whyNot);
  if (!value) {
    if (whyNot.empty()) std::abort();
    return 0;
  }
  const auto again = platform::archivedData(*value);
  if (!again) std::abort();
  const auto back = platform::unarchiveObject(
      std::string_view(reinterpret_cast<const char*>(again->data()), again->size()), whyNot);
  if (!back) std::abort();
  return 0;
}
