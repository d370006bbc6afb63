// The step before the rows are sent: as many of the first rows as one message carries.
#pragma once

#include <cstddef>
#include <functional>

namespace module {

// How many of the first `rows` rows one message carries within `budget` bytes, where
// `sizeWith(kept)` makes the message with the first `kept` rows and tells its size. All of
// them when they fit, asked once; else, rows being mostly alike in size, the share that fits
// first, then a tenth fewer until it fits, or none. The last size asked is that of the count
// returned, so the message last made is the one to send.
size_t rowsThatFit(size_t rows, size_t budget, const std::function<size_t(size_t kept)>& sizeWith);

}  // namespace module
