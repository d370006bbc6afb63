// How large a value is on the D-Bus wire, against the limits of the protocol: no array holds
// more than 64 MiB and no message is larger than 128 MiB. A bus that is sent more drops the
// sender's connection.
#pragma once

#include <glib.h>

#include <cstddef>

namespace platform {

inline constexpr size_t kMaxBusArrayBytes = size_t{1} << 26;
inline constexpr size_t kMaxBusMessageBytes = size_t{1} << 27;
// The header of a signal (path, interface, member, sender, signature) stays far below this.
inline constexpr size_t kBusHeaderAllowance = 4096;

struct WireSize {
  size_t bytes = 0;         // the value marshalled from an offset of 0
  size_t largestArray = 0;  // the longest array in it, in the bytes its length field counts
};

// The marshalled size of `value` as the body of a message (which starts 8-aligned).
WireSize wireSize(GVariant* value);

// Whether a message with `body` stays within the protocol's limits.
bool fitsInBusMessage(GVariant* body);

}  // namespace platform
