/*
 * Reduces a compact column to a sum or an extreme without first widening it to doubles. Both entry
 * points go through for_each_polled_run, which settles the coding once and then hands over short
 * runs, so the inner loops are compiled per cell type. Integer runs are mostly reduced in integer
 * arithmetic, float runs in floating point, and the entry point merges the partial results.
 * Extremes stay in the file's own units until one time conversion at the end.
 */
#include "core/columns/summaries.h"

#include <algorithm>
#include <limits>

#include "core/support/interrupt.h"

namespace quarvel::columns {
namespace {

template <class Coding>
using Cells = std::span<const typename Coding::Cell>;

// Calls body(Coding, cells) on runs of at most POLL_PERIOD cells.
template <class Body>
void for_each_polled_run(const CompactNumeric& column, support::FunctionRef<void()> poll,
                         Body body) {
  visit_reading_coding(column, [&]<class Coding>(Coding coding) {
    support::for_each_block(column.size(), poll, [&](std::size_t begin, std::size_t end) {
      for_each_run<typename Coding::Cell>(column, begin, end,
                                          [&](auto cells, std::size_t) { body(coding, cells); });
    });
  });
}

// A missing code ends the search at once, while a NaN is only remembered because a code may still
// follow. The cells NaN, 5, code thus give the code's value, and NaN, 5 gives the NaN.
std::optional<double> propagated_na(const CompactNumeric& column,
                                    support::FunctionRef<void()> poll) {
  std::optional<double> nan;
  for (std::size_t begin = 0; column.missing != 0 && begin < column.size();
       begin += support::POLL_PERIOD) {
    poll();
    const std::size_t count = std::min(support::POLL_PERIOD, column.size() - begin);
    // The count rules out a whole block cheaply, so the slower search by row runs only where it
    // will find something.
    if (count_missing_cells(column, begin, count) == 0) continue;
    for (std::size_t row = begin; row < begin + count; ++row) {
      if (cell_missing_code(column, row) != stata::NOT_MISSING) return decode_cell(column, row);
      if (cell_is_missing(column, row)) nan = decode_cell(column, row);
    }
  }
  return nan;
}

// Whole numbers add up exactly in any order, so the loop may be vectorised.
template <class Coding>
std::int64_t sum_of_integers(Cells<Coding> cells, stata::TemporalKind temporal) {
  using Cell = typename Coding::Cell;
  // The 32-bit sum relies on the bound on a run's length. Two-byte cells go down to -32,768, so
  // 65,536 of them still fit and one more could overflow.
  std::conditional_t<sizeof(Cell) < 4, std::int32_t, std::int64_t> sum = 0;
  for (const Cell cell : cells) sum += static_cast<Cell>(Coding::is_missing(cell) ? 0 : cell);
  if (temporal == stata::TemporalKind::None) return sum;
  // The shift comes off once per value that is present: days 10 and 20 beside a missing cell give
  // 30 - 2 * EPOCH_SHIFT_DAYS.
  const auto values = static_cast<std::int64_t>(cells.size() - count_missing<Coding>(cells));
  return sum - values * static_cast<std::int64_t>(stata::EPOCH_SHIFT_DAYS);
}

template <class Coding>
long double add_run(long double sum, Cells<Coding> cells, stata::TemporalKind temporal) {
  if constexpr (std::is_integral_v<typename Coding::Cell>) {
    // Datetimes take the loop below, since sum_of_integers can only correct by whole days.
    if (temporal != stata::TemporalKind::Datetime)
      return sum + sum_of_integers<Coding>(cells, temporal);
  }
  for (const auto cell : cells) {
    if (!stata::reads_as_na<Coding>(cell)) sum += stata::stata_to_r_time(cell, temporal);
  }
  return sum;
}

// Of unshifted cells; empty while the low end is above the high one.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// The missing values are the largest cells, so only the high end has to leave them out. It does so
// with a mask, because the compiler would not vectorise a choice.
template <class Coding>
Range range_of_integers(Cells<Coding> cells) {
  using Cell = typename Coding::Cell;
  constexpr Cell BOTTOM = std::numeric_limits<Cell>::min();
  Cell low = std::numeric_limits<Cell>::max();
  Cell high = BOTTOM;
  for (const Cell cell : cells) {
    const auto mask = static_cast<Cell>(-static_cast<int>(Coding::is_missing(cell)));
    low = std::min(low, cell);
    high = std::max(high, static_cast<Cell>((cell & ~mask) | (BOTTOM & mask)));
  }
  // As missing values sort above the others, a missing low end means that the run has no value at
  // all.
  if (Coding::is_missing(low)) return {};
  return {static_cast<double>(low), static_cast<double>(high)};
}

// A NaN loses both comparisons.
template <class Coding>
Range range_of_floats(Cells<Coding> cells) {
  Range range;
  for (const float cell : cells) {
    if (Coding::is_missing(cell)) continue;
    // The running end must stay the first argument: std::min and std::max return that one when a
    // comparison with NaN is false.
    range = {std::min<double>(range.low, cell), std::max<double>(range.high, cell)};
  }
  return range;
}

}  // namespace

double compact_sum(const CompactNumeric& column, support::FunctionRef<void()> poll) {
  long double sum = 0;
  for_each_polled_run(column, poll, [&]<class Coding>(Coding, Cells<Coding> cells) {
    sum = add_run<Coding>(sum, cells, column.temporal);
  });
  return static_cast<double>(sum);
}

std::optional<double> compact_extreme(const CompactNumeric& column, Extreme which, bool na_rm,
                                      support::FunctionRef<void()> poll) {
  if (const auto na = na_rm ? std::nullopt : propagated_na(column, poll)) return na;
  Range all;
  for_each_polled_run(column, poll, [&]<class Coding>(Coding, Cells<Coding> cells) {
    Range run;
    if constexpr (std::is_integral_v<typename Coding::Cell>) {
      run = range_of_integers<Coding>(cells);
    } else {
      run = range_of_floats<Coding>(cells);
    }
    // An empty run brings infinity as its low end and minus infinity as its high one, so it
    // changes nothing here.
    all = {std::min(all.low, run.low), std::max(all.high, run.high)};
  });
  if (all.low > all.high) return std::nullopt;
  // Converting only the winner relies on the conversion keeping the order of the cells.
  return stata::stata_to_r_time(which == Extreme::Minimum ? all.low : all.high, column.temporal);
}

}  // namespace quarvel::columns
