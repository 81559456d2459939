/*
 * Evaluates a relation between two operands block by block, giving a 0 or 1 for each row. The
 * constructor picks one of three ways: a range test of integer cells against a scalar, a direct
 * comparison of cells spelled alike, or decoding both sides to doubles. all_blocks() then runs it,
 * hands the blocks to a callback and stops at the first refusal. Evaluation changes no member, so
 * threads can share a Comparison, each with its own block on the stack.
 */
#include "core/columns/comparison.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "core/stata/coding.h"
#include "core/support/workers.h"

namespace quarvel::columns {
namespace {

bool has_place_in_order(double x) { return stata::missing_code_of(x) != stata::CODE_OTHER_NAN; }

// An integer that sorts as x does in Stata, and in which -0 is 0.
std::int64_t order_key(double x) {
  // Without the sign bit, the bits of a double rise with its size, so negating them for negative
  // numbers gives one rising scale, and -0 becomes 0. NaNs lie above infinity and are placed there
  // by letter.
  constexpr auto INFINITE = std::bit_cast<std::int64_t>(std::numeric_limits<double>::infinity());
  const auto bits = std::bit_cast<std::int64_t>(x);
  const std::int64_t magnitude = bits & std::numeric_limits<std::int64_t>::max();
  if (magnitude > INFINITE) return INFINITE + 1 + stata::tagged_na_letter(x);
  return bits < 0 ? -magnitude : magnitude;
}

template <class Visitor>
auto visit_relation(Relation relation, Visitor visitor) {
  switch (relation) {
    case Relation::Equal: return visitor(std::equal_to<>{});
    case Relation::NotEqual: return visitor(std::not_equal_to<>{});
    case Relation::Less: return visitor(std::less<>{});
    case Relation::LessEqual: return visitor(std::less_equal<>{});
    case Relation::Greater: return visitor(std::greater<>{});
    default: return visitor(std::greater_equal<>{});
  }
}

// Integer cells sort as their values do, because the missing values are the largest.
bool has_ordered_cells(const Operand& operand) {
  // A float cell can be a NaN with no place in the order, which a comparison of cells would not
  // report.
  return operand.cells() && operand.cells()->kind != stata::NumericKind::Float;
}

bool spell_alike(const CompactFormat& a, const CompactFormat& b) {
  // The same cell can be a number in one missing-value coding and missing in the other, or another
  // moment in another time unit.
  return a.kind == b.kind && a.temporal == b.temporal && a.legacy() == b.legacy();
}

template <class Visitor>
void visit_integer_coding(const CompactFormat& format, Visitor visitor) {
  visit_coding(format, [&]<class Coding>(Coding coding) {
    if constexpr (std::is_integral_v<typename Coding::Cell>) visitor(coding);
  });
}

// The lowest cell whose order key is at least `key`, or one past the highest. Searching through the
// decoder itself leaves no case of rounding, time shift or coding to get wrong.
template <class Coding>
std::int64_t first_cell_from(std::int64_t key, stata::TemporalKind temporal) {
  using Cell = typename Coding::Cell;
  std::int64_t begin = std::numeric_limits<Cell>::min();
  // Held in 64 bits because one past the highest cell does not fit the cell type: it is 128 for a
  // byte.
  std::int64_t end = std::int64_t{std::numeric_limits<Cell>::max()} + 1;
  while (begin < end) {
    const std::int64_t middle = begin + (end - begin) / 2;
    if (order_key(decode_cell<Coding>(static_cast<Cell>(middle), temporal)) < key) {
      begin = middle + 1;
    } else {
      end = middle;
    }
  }
  return begin;
}

bool any_nan(const double* a, const double* b, std::size_t count) {
  double found = 0;  // a select between doubles, which vectorises where a count would not
  for (std::size_t i = 0; i < count; ++i) found = std::isunordered(a[i], b[i]) ? 1 : found;
  return found != 0;
}

}  // namespace

bool Operand::is_usable() const {
  if (cells_) return stata::is_known_release(cells_->release);
  // Doubles for a whole column pass here, since their NaNs only come to light as the blocks are
  // read.
  return !scalar_ || has_place_in_order(*scalar_);
}

const double* Operand::read(std::size_t first, std::span<double> room) const {
  if (cells_) {
    decode_region_to_doubles(*cells_, first, room.size(), room.data());
  } else if (scalar_) {
    std::ranges::fill(room, *scalar_);
  } else {
    // Doubles are read in place and `room` stays unfilled, so callers must use the returned
    // pointer.
    return doubles_ + first;
  }
  return room.data();
}

Comparison::Comparison(Relation relation, const Operand& left, const Operand& right)
    : relation_(relation), left_(left), right_(right) {
  if (!has_ordered_cells(left)) return;
  if (right.cells() && spell_alike(*left.cells(), *right.cells())) kernel_ = Kernel::CellPairs;
  if (!right.scalar()) return;

  kernel_ = Kernel::CellRange;
  visit_integer_coding(*left.cells(), [&]<class Coding>(Coding) {
    using enum Relation;
    using Limits = std::numeric_limits<typename Coding::Cell>;
    const std::int64_t key = order_key(*right.scalar());
    const std::int64_t first_equal = first_cell_from<Coding>(key, left.cells()->temporal);
    const std::int64_t first_above = first_cell_from<Coding>(key + 1, left.cells()->temporal);
    // For bytes without a time unit, 5 gives first_equal 5 and first_above 6: Less keeps [-128,
    // 4], LessEqual [-128, 5], and GreaterEqual is everything outside [-128, 4]. With 2.5 both are
    // 3, so Equal gets the empty range [3, 2].
    lowest_ = relation == Equal || relation == NotEqual ? first_equal : Limits::min();
    highest_ = (relation == Less || relation == GreaterEqual ? first_equal : first_above) - 1;
    outside_ = relation == NotEqual || relation == Greater || relation == GreaterEqual;
  });
}

bool Comparison::all_blocks(
    std::size_t begin, std::size_t end,
    support::FunctionRef<bool(std::size_t, std::span<const std::uint8_t>)> accept) const {
  std::array<std::uint8_t, COMPARISON_BLOCK_ROWS> block;
  for (std::size_t first = begin; first < end; first += block.size()) {
    const std::span holds(block.data(), std::min(block.size(), end - first));
    // A block without an order never reaches `accept`, but earlier blocks already have.
    if (!evaluate(first, holds) || !accept(first, holds)) return false;
  }
  return true;
}

bool Comparison::evaluate(std::size_t first, std::span<std::uint8_t> holds) const {
  switch (kernel_) {
    case Kernel::CellRange: test_cell_range(first, holds); return true;
    case Kernel::CellPairs: compare_cell_pairs(first, holds); return true;
    default: return compare_doubles(first, holds);
  }
}

void Comparison::test_cell_range(std::size_t first, std::span<std::uint8_t> holds) const {
  // An empty range must not reach the casts below: if every byte sorts below the scalar, Equal
  // gives [128, 127], and 128 does not fit a byte. Any other range lies within the cell type.
  if (lowest_ > highest_) return static_cast<void>(std::ranges::fill(holds, outside_));
  visit_integer_coding(*left_.cells(), [&]<class Coding>(Coding) {
    using Cell = typename Coding::Cell;
    const auto test = [lowest = static_cast<Cell>(lowest_), highest = static_cast<Cell>(highest_),
                       outside = outside_](Cell cell) {
      return static_cast<std::uint8_t>(((cell >= lowest) & (cell <= highest)) ^ outside);
    };
    for_each_run<Cell>(*left_.cells(), first, first + holds.size(),
                       [&](std::span<const Cell> cells, std::size_t row) {
                         std::ranges::transform(cells, &holds[row - first], test);
                       });
  });
}

void Comparison::compare_cell_pairs(std::size_t first, std::span<std::uint8_t> holds) const {
  visit_integer_coding(*left_.cells(), [&]<class Coding>(Coding) {
    // The chunks of two columns may end at different rows, so both sides are first copied into
    // contiguous buffers. A block never has more rows than these hold.
    std::array<typename Coding::Cell, COMPARISON_BLOCK_ROWS> left;
    std::array<typename Coding::Cell, COMPARISON_BLOCK_ROWS> right;
    copy_compact_cells(*left_.cells(), first, holds.size(), left.data());
    copy_compact_cells(*right_.cells(), first, holds.size(), right.data());
    visit_relation(relation_, [&](auto test) {
      std::transform(left.data(), left.data() + holds.size(), right.data(), holds.data(), test);
    });
  });
}

bool Comparison::compare_doubles(std::size_t first, std::span<std::uint8_t> holds) const {
  const std::size_t count = holds.size();
  std::array<double, COMPARISON_BLOCK_ROWS> left_room;
  std::array<double, COMPARISON_BLOCK_ROWS> right_room;
  const double* left = left_.read(first, {left_room.data(), count});
  const double* right = right_.read(first, {right_room.data(), count});
  return visit_relation(relation_, [&](auto test) {
    if (!any_nan(left, right, count)) {
      std::transform(left, left + count, right, holds.data(), test);
      return true;
    }
    // The operators on doubles never find two NaNs equal, not even `.` and `.`, so a block with a
    // NaN on either side compares order keys instead.
    std::transform(left, left + count, right, holds.data(),
                   [test](double a, double b) { return test(order_key(a), order_key(b)); });
    return std::all_of(left, left + count, has_place_in_order) &&
           std::all_of(right, right + count, has_place_in_order);
  });
}

bool engine_dta_compare(const Comparison& comparison, std::span<int> results, std::size_t threads) {
  const auto widen = [&](std::size_t first, std::span<const std::uint8_t> holds) {
    std::ranges::copy(holds, &results[first]);
    return true;
  };
  const auto compare_range = [&](std::size_t begin, std::size_t end) {
    return comparison.all_blocks(begin, end, widen);
  };
  // The row count comes from `results`, so column operands need at least that many rows.
  return comparison.is_usable() && support::all_row_ranges(results.size(), threads, compare_range);
}

}  // namespace quarvel::columns
