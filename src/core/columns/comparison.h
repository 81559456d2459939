// Comparing columns in Stata's order: every number, then `.`, then `.a` to `.z`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/columns/compact_numeric.h"
#include "core/support/function_ref.h"

namespace quarvel::columns {

// The numbers are the codes that R code uses.
enum class Relation : std::uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// The kernels work through blocks that stay in the first-level cache.
inline constexpr std::size_t COMPARISON_BLOCK_ROWS = 1024;

// Compact cells, R's doubles, or one R double for every row.
class Operand {
 public:
  explicit Operand(const CompactNumeric& cells) : cells_(cells) {}
  explicit Operand(const double* doubles) : doubles_(doubles) {}
  explicit Operand(double scalar) : scalar_(scalar) {}

  const std::optional<CompactNumeric>& cells() const { return cells_; }
  const std::optional<double>& scalar() const { return scalar_; }

  // False for a scalar without a place in the order, and for cells of no known release.
  bool is_usable() const;

  // The rows from `first` as R sees them, in `room` unless they can be read where they are.
  const double* read(std::size_t first, std::span<double> room) const;

 private:
  std::optional<CompactNumeric> cells_;
  const double* doubles_ = nullptr;
  std::optional<double> scalar_;
};

// left <relation> right, with its kernel chosen once. Any number of threads may evaluate it.
class Comparison {
 public:
  Comparison(Relation relation, const Operand& left, const Operand& right);

  bool is_usable() const { return left_.is_usable() && right_.is_usable(); }

  // Calls accept(first row, 0 or 1 for each row) on the blocks of [begin, end). False as soon as it
  // is, or a row holds a NaN that is no missing value, and so has no place in the order.
  bool all_blocks(
      std::size_t begin, std::size_t end,
      support::FunctionRef<bool(std::size_t, std::span<const std::uint8_t>)> accept) const;

 private:
  enum class Kernel : std::uint8_t { CellRange, CellPairs, Doubles };

  bool evaluate(std::size_t first, std::span<std::uint8_t> holds) const;
  void test_cell_range(std::size_t first, std::span<std::uint8_t> holds) const;
  void compare_cell_pairs(std::size_t first, std::span<std::uint8_t> holds) const;
  bool compare_doubles(std::size_t first, std::span<std::uint8_t> holds) const;

  Relation relation_;
  Operand left_;
  Operand right_;
  Kernel kernel_ = Kernel::Doubles;
  // For CellRange: it holds for the cells in [lowest_, highest_], or for all others.
  std::int64_t lowest_ = 0;
  std::int64_t highest_ = 0;
  bool outside_ = false;
};

// Fills a logical vector's memory. False, leaving it unspecified, when the rows have no order.
bool engine_dta_compare(const Comparison& comparison, std::span<int> results, std::size_t threads);

}  // namespace quarvel::columns
