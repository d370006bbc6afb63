/*
 * Marks a holder by six bits of a fixed array, worked out from two hashes of its texts. add() sets
 * the bits and mayHold() tests the same ones; no bit is ever cleared, so one unset bit proves that
 * the holder was not added, while all six set may be chance.
 */
#include "history/holder_filter.h"

#include <string_view>

namespace history {
namespace {

constexpr size_t kBitsPerHolder = 16;
constexpr int kProbes = 6;

// FNV-1a over the three texts, apart: "ab" + "c" is not "a" + "bc".
std::uint64_t hashOf(const Holder& holder, std::uint64_t seed) {
  std::uint64_t hash = 14695981039346656037ull ^ seed;
  const auto mix = [&](std::string_view text) {
    for (const char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    hash ^= 0xff;  // no byte of UTF-8 text
    hash *= 1099511628211ull;
  };
  mix(holder.app);
  mix(holder.kind == Kind::Sleep ? "s" : "d");
  mix(holder.reason);
  return hash;
}

}  // namespace

// Rounded up to whole 64-bit words: the default 65,536 holders take 1,048,576 bits, or 16,384
// words.
HolderFilter::HolderFilter(size_t capacity)
    : capacity_(capacity), bits_((capacity * kBitsPerHolder + 63) / 64) {}

void HolderFilter::add(const Holder& holder) {
  // The step is made odd and the size is a multiple of 64, so the six probes fall on six different
  // bits.
  const std::uint64_t first = hashOf(holder, 0), step = hashOf(holder, 0x9e3779b97f4a7c15) | 1;
  const std::uint64_t size = bits_.size() * 64;
  for (int i = 0; i < kProbes; ++i) {
    const std::uint64_t bit = (first + i * step) % size;
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  ++added_;
}

bool HolderFilter::mayHold(const Holder& holder) const {
  const std::uint64_t first = hashOf(holder, 0), step = hashOf(holder, 0x9e3779b97f4a7c15) | 1;
  const std::uint64_t size = bits_.size() * 64;
  for (int i = 0; i < kProbes; ++i) {
    const std::uint64_t bit = (first + i * step) % size;
    if (!(bits_[bit / 64] & (std::uint64_t{1} << (bit % 64)))) return false;
  }
  return true;
}

}  // namespace history
