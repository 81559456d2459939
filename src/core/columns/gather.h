// Taking rows of a column, or of two that stand in for each other, into new cells.
#pragma once

#include <cstdint>
#include <span>

#include "core/columns/compact_numeric.h"

namespace quarvel::columns {

// A pick says where one result comes from: a 0-based row of x, NO_ROW, or pick_from_y(row).
inline constexpr int NO_ROW = -1;

// Its own inverse, and NO_ROW stays NO_ROW.
template <class Pick>
constexpr Pick pick_from_y(Pick row) {
  return -2 - row;
}

struct CompactGatherPlan {
  CompactNumeric x;  // or R's doubles, under the kind Double
  CompactNumeric y;  // of the same kind and coding; unused unless a pick names it
  std::byte* output = nullptr;
  std::int64_t missing = 0;  // among the compact cells gathered so far
};

// Fills the output from position `offset` on. NO_ROW gives `.`.
void gather_compact_column(CompactGatherPlan& plan, std::span<const std::int64_t> picks,
                           std::size_t offset);

// Fills the output of every plan, on several threads if that pays.
void gather_compact_columns(std::span<CompactGatherPlan> plans,
                            std::span<const std::int32_t> picks);

}  // namespace quarvel::columns
