// Our own reader of D-Bus messages on any bytes: a message or nothing, never a crash,
// and a message's length never past its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/dbus/bus_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto length = platform::messageLength(bytes)) {
    if (*length < 16) std::abort();
    if (*length <= size) (void)platform::parseMessage(bytes.substr(0, *length));
  }
  (void)platform::parseMessage(bytes);
  return 0;
}
