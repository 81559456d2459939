/*
 * Grows, and at the end sorts, the hash index that keeps the bits of each distinct double beside
 * its level. The index doubles once half its slots are taken, so a probe in find() always meets an
 * empty slot and ends.
 */
#include "core/columns/numeric_levels.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/support/error.h"
#include "core/support/memory.h"

namespace quarvel::columns {
namespace {

constexpr std::size_t FIRST_SLOT_COUNT = 256;

}  // namespace

NumericLevels::NumericLevels() { resize(FIRST_SLOT_COUNT); }

std::int32_t NumericLevels::add(std::uint64_t bits) {
  if (size_ == std::numeric_limits<std::int32_t>::max())
    throw support::EngineError(TOO_MANY_LEVELS);
  if (size_ == slots_.size() / 2) resize(slots_.size() * 2);
  const auto level = static_cast<std::int32_t>(size_++);
  // Searched anew, since a resize moves the slots that intern() looked at.
  find(bits) = {bits, level};
  return level;
}

void NumericLevels::resize(std::size_t slot_count) {
  std::vector<Slot> other;
  support::allocating(slot_count * sizeof(Slot), "a numeric level index",
                      [&] { other.resize(slot_count); });
  slots_.swap(other);
  // For 256 slots, 255 has 56 leading zeros, and a shift by 56 leaves the top 8 bits of the
  // product: an index below 256.
  index_shift_ = std::countl_zero(std::uint64_t{slot_count - 1});
  for (const Slot& slot : other) {
    if (slot.level != EMPTY) find(slot.bits) = slot;
  }
}

void NumericLevels::sort_into(double* values, std::int32_t* ranks) {
  const auto value_of = [](const Slot& slot) { return std::bit_cast<double>(slot.bits); };
  // Packing the slots breaks the probe sequences, which is why nothing can be interned afterwards.
  std::erase_if(slots_, [](const Slot& slot) { return slot.level == EMPTY; });
  std::ranges::sort(slots_, {}, value_of);
  std::int32_t rank = 0;
  for (const Slot& slot : slots_) {
    values[rank] = value_of(slot);
    ranks[slot.level] = ++rank;
  }
}

}  // namespace quarvel::columns
