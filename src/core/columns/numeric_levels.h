// The distinct numbers of a column, for making a factor of it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel::columns {

inline constexpr const char* TOO_MANY_LEVELS = "a factor cannot have more than INT_MAX levels";

// Every failure is an EngineError.
class NumericLevels {
 public:
  NumericLevels();

  // The 0-based level of x, which is not NaN, in order of first appearance. -0 is 0.
  std::int32_t intern(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x + 0.0);
    const Slot& slot = find(bits);
    return slot.level == EMPTY ? add(bits) : slot.level;
  }

  std::size_t size() const { return size_; }

  // Writes the size() values in ascending order, and for each level its 1-based place among them.
  // Nothing can be interned afterwards.
  void sort_into(double* values, std::int32_t* ranks);

 private:
  static constexpr std::int32_t EMPTY = -1;

  struct Slot {
    std::uint64_t bits = 0;
    std::int32_t level = EMPTY;
  };

  Slot& find(std::uint64_t bits) {
    // Small whole numbers differ only in their high bits; the fold carries those down.
    std::size_t index = (bits ^ bits >> 32) * 0x9E37'79B9'7F4A'7C15 >> index_shift_;
    while (slots_[index].level != EMPTY && slots_[index].bits != bits) {
      index = (index + 1) & (slots_.size() - 1);
    }
    return slots_[index];
  }

  std::int32_t add(std::uint64_t bits);
  void resize(std::size_t slot_count);

  std::vector<Slot> slots_;  // open addressing; a power of two, at most half full
  int index_shift_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quarvel::columns
