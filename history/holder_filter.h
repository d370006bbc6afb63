// Whether a store may hold a holder: a Bloom filter over the holders' texts. The recorder
// writes a holder it has not seen lately only after asking this: a holder that is surely new is
// written at once, one that may be there is looked for. Its size is fixed for up to `capacity`
// holders, so that a store of many (reasons that count along make one each poll) costs the
// recorder no more memory as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/record.h"

namespace history {

class HolderFilter {
 public:
  // Room for `capacity` holders at about one false "may hold" in 1,000.
  explicit HolderFilter(size_t capacity = kDefaultCapacity);

  void add(const Holder& holder);
  bool mayHold(const Holder& holder) const;
  // More holders than it has room for: it should be made again, larger.
  bool full() const { return added_ > capacity_; }
  size_t capacity() const { return capacity_; }

  static constexpr size_t kDefaultCapacity = 1 << 16;

 private:
  size_t capacity_;
  size_t added_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace history
