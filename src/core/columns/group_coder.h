#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/columns/numeric_levels.h"
#include "core/columns/string_dictionary.h"
#include "core/support/memory.h"

namespace quarvel::columns {

// Numbers the distinct rows of some key columns in their sorted order. Only the distinct values of
// a key are ever sorted: each row carries one integer that orders it by the keys so far.
class GroupCoder {
 public:
  // At most 2^31 - 1 rows.
  explicit GroupCoder(std::size_t rows);

  // A key is given row by row, as numbers other than NaN or as texts, and then ended.
  void push(std::span<const double> numbers);
  void push(std::string_view text);
  void end_key();

  // Leaves a row out of every group.
  void exclude(std::size_t row) { excluded_[row] = true; }

  // Writes each row's group from 1, or NA, and gives the first row of each group, from 1.
  std::span<const int> finish(std::span<double> codes);

 private:
  std::vector<std::int32_t> rank_levels();
  void refine(std::span<const std::int32_t> ranks);
  void refine_sparsely(std::span<const std::int32_t> ranks);

  std::vector<bool> excluded_;
  // Each row's place among `cell_count_` cells of which some may be empty.
  support::RawArray<std::uint32_t> cells_;
  std::uint64_t cell_count_ = 1;

  // Each row's level in the current key, in order of first appearance.
  support::RawArray<std::uint32_t> levels_;
  std::size_t pushed_ = 0;
  NumericLevels numbers_;
  std::optional<StringColumnBuilder> texts_;

  std::vector<int> first_rows_;
};

}  // namespace quarvel::columns
