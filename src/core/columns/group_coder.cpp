/*
 * Turns several key columns into one group number per row by refining a cell number key after key.
 * For each key, push() interns the values as levels, and end_key() replaces these by sorted ranks
 * and folds them into the cells, so that cell numbers compare as the keys so far do, earlier keys
 * first. finish() then skips the empty cells and numbers the others from 1. A key must be pushed
 * for every row before end_key(), and finish() comes after the last key.
 */
#include "core/columns/group_coder.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <utility>

#include "core/stata/missing.h"

namespace quarvel::columns {
namespace {

// These give each level's place in sorted order, from 1.

std::vector<std::int32_t> ranks_of(NumericLevels levels) {
  std::vector<double> values =
      support::allocate_vector<double>(levels.size(), "the sorted levels of a key");
  std::vector<std::int32_t> ranks =
      support::allocate_vector<std::int32_t>(levels.size(), "the ranks of a key");
  levels.sort_into(values.data(), ranks.data());
  return ranks;
}

std::vector<std::int32_t> ranks_of(const StringTable& texts) {
  std::vector<std::uint32_t> order =
      support::allocate_vector<std::uint32_t>(texts.size(), "the order of a key");
  std::iota(order.begin(), order.end(), 0);
  // Texts compare byte by byte, whatever the locale. Levels "b", "a", "c" give the order 1, 0, 2
  // and so the ranks 2, 1, 3.
  std::ranges::sort(order, {}, [&](std::uint32_t level) { return texts[level]; });
  std::vector<std::int32_t> ranks =
      support::allocate_vector<std::int32_t>(texts.size(), "the ranks of a key");
  std::int32_t rank = 0;
  for (const std::uint32_t level : order) ranks[level] = ++rank;
  return ranks;
}

// Positive doubles sort as their bits do, so this keeps the order of integers below 2^62 exactly.
double as_ordered_double(std::uint64_t cell, std::int32_t rank, std::size_t ranks) {
  // Starts at the smallest normal double: intern() adds 0.0, and a thread that flushes subnormals
  // would turn them all into 0. Ranks run from 1 to `ranks`, so pairs never collide: with 3 ranks,
  // cell 1 rank 3 gives 6 and cell 2 rank 1 gives 7.
  constexpr std::uint64_t FIRST_NORMAL = std::uint64_t{1} << 52;
  return std::bit_cast<double>(FIRST_NORMAL + cell * ranks + static_cast<std::uint64_t>(rank));
}

}  // namespace

GroupCoder::GroupCoder(std::size_t rows)
    : excluded_(support::allocating(rows / 8, "the rows left out of groups",
                                    [&] { return std::vector<bool>(rows); })),
      cells_(support::allocate_array<std::uint32_t>(rows, "the groups of rows")),
      levels_(support::allocate_array<std::uint32_t>(rows, "the levels of a key")) {
  std::ranges::fill(cells_.span(), 0);
}

void GroupCoder::push(std::span<const double> numbers) {
  std::ranges::transform(numbers, levels_.data() + pushed_,
                         [this](double x) { return numbers_.intern(x); });
  pushed_ += numbers.size();
}

void GroupCoder::push(std::string_view text) {
  // Built for zero rows because only its dictionary is used; no code is pushed to it, so the row
  // count check in its finish() holds.
  if (!texts_) texts_.emplace(0);
  levels_[pushed_++] = texts_->intern(text);
}

void GroupCoder::end_key() {
  const std::vector<std::int32_t> ranks = rank_levels();
  pushed_ = 0;
  // finish() has a table with an entry for each cell, which must stay of the size of a column.
  const std::uint64_t most_cells = std::min<std::uint64_t>(2 * cells_.size(), INT32_MAX);
  // With 1000 rows the limit is 2000 cells: 40 cells by 50 ranks are refined directly, 40 by 51 go
  // the sparse way. The limit also keeps cell numbers within 32 bits.
  if (cell_count_ * ranks.size() <= most_cells) {
    refine(ranks);
  } else {
    refine_sparsely(ranks);
  }
}

std::vector<std::int32_t> GroupCoder::rank_levels() {
  // The exchange leaves an empty index behind for the next key, which may be of the other type.
  if (!texts_) return ranks_of(std::exchange(numbers_, {}));
  return ranks_of(*std::exchange(texts_, std::nullopt).value().finish().entries);
}

void GroupCoder::refine(std::span<const std::int32_t> ranks) {
  const auto count = static_cast<std::uint32_t>(ranks.size());
  for (std::size_t row = 0; row < cells_.size(); ++row) {
    // The new key is the lowest digit: cell 2 with rank 1 of 3 becomes 2 * 3 + 0 = 6.
    cells_[row] = cells_[row] * count + static_cast<std::uint32_t>(ranks[levels_[row]] - 1);
  }
  cell_count_ *= count;
}

// Keeps only the combinations that occur.
void GroupCoder::refine_sparsely(std::span<const std::int32_t> ranks) {
  NumericLevels pairs;
  for (std::size_t row = 0; row < cells_.size(); ++row) {
    // The level in the current key is read before the pair's level takes its place. With all cells
    // at 0 and one cell in all, refine() then makes each pair's rank, less 1, the new cell, so
    // there are at most as many cells as rows.
    levels_[row] = pairs.intern(as_ordered_double(cells_[row], ranks[levels_[row]], ranks.size()));
    cells_[row] = 0;
  }
  cell_count_ = 1;
  refine(ranks_of(std::move(pairs)));
}

std::span<const int> GroupCoder::finish(std::span<double> codes) {
  // For each cell its first row, and then in its place its group; 0 when it is empty.
  support::RawArray<int> table =
      support::allocate_array<int>(cell_count_, "the groups' first rows");
  std::ranges::fill(table.span(), 0);
  // Going backwards lets the earliest row of a cell write last and win. Excluded rows write
  // nothing, so a cell with no other rows gets no group.
  for (std::size_t row = cells_.size(); row-- > 0;) {
    if (!excluded_[row]) table[cells_[row]] = static_cast<int>(row + 1);
  }
  const std::size_t most_groups = std::min(table.size(), cells_.size());
  support::allocating(most_groups * sizeof(int), "the first row of each group",
                      [&] { first_rows_.reserve(most_groups); });
  // Cells are visited in key order, which makes the group numbers sorted. Rows in cells 2, 0, 2 of
  // 3 give the table 2, 0, 1, then the first rows 2, 1, the table 1, 0, 2 and the codes 2, 1, 2.
  for (int& entry : table.span()) {
    if (entry == 0) continue;
    first_rows_.push_back(entry);
    entry = static_cast<int>(first_rows_.size());
  }
  for (std::size_t row = 0; row < cells_.size(); ++row) {
    codes[row] =
        excluded_[row] ? stata::tagged_na_from_code(stata::SYSTEM_MISSING) : table[cells_[row]];
  }
  return first_rows_;
}

}  // namespace quarvel::columns
