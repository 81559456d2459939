// Arrow's bitmaps: bit i is bit i % 8 of byte i / 8.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/support/bytes.h"
#include "core/support/checked.h"

namespace quarvel::arrow {

constexpr std::size_t bitmap_size(std::size_t bits) { return support::ceil_div(bits, 8); }

inline bool bit_at(support::Bytes bitmap, std::size_t index) {
  return ((std::to_integer<unsigned>(bitmap[index / 8]) >> (index % 8)) & 1) != 0;
}

inline void set_bit(support::MutableBytes bitmap, std::size_t index) {
  bitmap[index / 8] |= std::byte{1} << (index % 8);
}

// Among bits [start, start + count).
inline std::size_t count_clear_bits(support::Bytes bitmap, std::size_t start, std::size_t count) {
  const std::size_t end = start + count;
  std::size_t set = 0;
  std::size_t at = start;
  for (; at < end && at % 8 != 0; ++at) set += bit_at(bitmap, at);
  for (; end - at >= 64; at += 64) {
    set += static_cast<std::size_t>(std::popcount(support::load<std::uint64_t>(&bitmap[at / 8])));
  }
  for (; at < end; ++at) set += bit_at(bitmap, at);
  return count - set;
}

}  // namespace quarvel::arrow
