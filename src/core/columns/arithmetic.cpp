/*
 * Adds a constant to a numeric column, subtracts it, or subtracts the column from it, and writes
 * the results as doubles or in a compact storage type. Where column and target are of the same
 * integer kind and the constant fits it, shift_integers works on the cells directly; otherwise
 * all_results decodes batches to doubles, computes in place and passes them on. Both ways turn
 * missing values into the one system missing value. A region is given by its rows in the column,
 * and output is indexed by the same rows, so regions that do not overlap can share one output
 * array.
 */
#include "core/columns/arithmetic.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/stata/cell_encoding.h"

namespace quarvel::columns {
namespace {

constexpr std::size_t BATCH_ROWS = 1024;

// The three operations as one: sign * x + addend, which rounds as they do.
struct Affine {
  // With the constant 5, x + 5 gives sign 1 and addend 5, x - 5 gives 1 and -5, and 5 - x gives -1
  // and 5.
  explicit Affine(const ScalarOperation& operation)
      : sign(!operation.add && operation.reversed ? -1 : 1),
        addend(operation.add || operation.reversed ? operation.constant : -operation.constant) {}

  int sign;
  double addend;
};

// Calls accept(results, first_row) on batches of R's doubles, until it answers false.
template <class Accept>
bool all_results(const CompactNumeric& column, std::size_t begin, std::size_t end,
                 const ScalarOperation& operation, Accept accept) {
  std::array<double, BATCH_ROWS> buffer;
  for (std::size_t row = begin; row < end; row += BATCH_ROWS) {
    // The last batch may be shorter. `accept` must use or copy the results before it returns, as
    // the next batch overwrites the buffer.
    const std::span batch(buffer.data(), std::min(BATCH_ROWS, end - row));
    decode_region_to_doubles(column, row, batch.size(), batch.data());
    scalar_arithmetic_doubles(batch, operation, batch.data());
    if (!accept(batch, row)) return false;
  }
  return true;
}

// Stays in the cells' own type, sixteen at a time for bytes: the cells whose result fits form a
// range, and for those the wrapping arithmetic is exact. The addend is a whole number.
template <class Coding>
bool shift_integers(std::span<const typename Coding::Cell> cells, Affine affine,
                    typename Coding::Cell* out) {
  using Cell = typename Coding::Cell;
  using Unsigned = std::make_unsigned_t<Cell>;
  using Target = stata::IntegerCoding<Cell, Coding::KIND, false>;
  constexpr stata::StataStorageRange RANGE = stata::storage_range(Coding::KIND);
  // The limits of the result are solved for the cell. With a byte range of -127 to 100, x + 30
  // fits for cells up to 70, and 5 - x for cells from -95. A negative sign swaps the two ends,
  // hence the min and max below.
  const double from_min = affine.sign * (RANGE.min - affine.addend);
  const double from_max = affine.sign * (RANGE.max - affine.addend);
  // A bound can lie outside the cell's type, such as -157 for x + 30, and must be clamped before
  // the cast. RANGE.min - 1 lies below every valid result and is still a Cell.
  const auto low = static_cast<Cell>(std::max(std::min(from_min, from_max), RANGE.min - 1));
  const auto high = static_cast<Cell>(
      std::min<double>(std::max(from_min, from_max), std::numeric_limits<Cell>::max()));
  // -x is ~x + 1.
  const auto flip = static_cast<Unsigned>(affine.sign < 0 ? -1 : 0);
  // The 1 that completes the negation is folded into the addend. For 5 - 3 in bytes, 3 flips to
  // 252, and 252 + 6 wraps around to 2.
  const auto addend = static_cast<Unsigned>(static_cast<Cell>(affine.addend) + (affine.sign < 0));
  Unsigned misfits = 0;
  for (const Cell cell : cells) {
    const bool missing = Coding::is_missing(cell);
    const auto result = static_cast<Cell>((static_cast<Unsigned>(cell) ^ flip) + addend);
    // Gathered over the whole run instead of leaving early, which keeps the loop free of jumps. A
    // missing cell is no misfit: its computed result is thrown away.
    misfits |= static_cast<Unsigned>(missing ? 0 : (cell < low) | (cell > high));
    *out++ = missing ? Target::missing_cell(stata::SYSTEM_MISSING) : result;
  }
  return misfits == 0;
}

// A constant such as 0.5, or one beyond the kind's range, has no exact cell to add and goes
// through doubles.
bool stays_in_integers(const CompactNumeric& column, Affine affine, stata::NumericKind target) {
  return target == column.kind && stata::storage_range(target).whole_only &&
         stata::is_representable_as(target, affine.addend);
}

bool write_cells(const CompactNumeric& column, std::size_t begin, std::size_t end,
                 const ScalarOperation& operation, stata::NumericKind target, void* output) {
  if (const Affine affine(operation); stays_in_integers(column, affine, target)) {
    bool fits = true;
    for_each_coded_run(column, begin, end, [&]<class Coding>(Coding, auto cells, std::size_t row) {
      using Cell = typename Coding::Cell;
      // The lambda is compiled for floating-point codings too, for which shift_integers has no
      // unsigned type. At run time they do not get here, since stays_in_integers asks for whole
      // numbers.
      if constexpr (std::is_integral_v<Cell>) {
        // Once a run has failed, the later ones are skipped and their cells stay unwritten.
        fits = fits && shift_integers<Coding>(cells, affine, static_cast<Cell*>(output) + row);
      }
    });
    return fits;
  }
  return stata::visit_compact_coding(target, [&]<class Coding>(Coding) {
    // Every result is a number that a double holds, or NA.
    return all_results(column, begin, end, operation, [&](auto results, std::size_t row) {
      auto* const cells = static_cast<typename Coding::Cell*>(output) + row;
      // A misfit ends the loop over the batches, with the cells of earlier batches already
      // written.
      return stata::encode_cells<Coding>(results, cells, stata::SameUnits{}).misfits == 0;
    });
  });
}

std::int64_t write_doubles(const CompactNumeric& column, std::size_t begin, std::size_t end,
                           const ScalarOperation& operation, double* output) {
  std::int64_t missing = 0;
  all_results(column, begin, end, operation, [&](auto results, std::size_t row) {
    std::ranges::copy(results, output + row);
    missing += std::ranges::count_if(results, [](double x) { return std::isnan(x); });
    return true;
  });
  return missing;
}

}  // namespace

// Gives the number of missing results, or nothing when a result does not fit a compact target; the
// region's output is then only partly written. A target of doubles has no such case.
std::optional<std::int64_t> scalar_arithmetic_region(const CompactNumeric& column,
                                                     std::size_t begin, std::size_t end,
                                                     const ScalarOperation& operation,
                                                     stata::NumericKind target, void* output) {
  if (!is_compact(target)) {
    return write_doubles(column, begin, end, operation, static_cast<double*>(output));
  }
  if (!write_cells(column, begin, end, operation, target, output)) return std::nullopt;
  // The view spans the whole column because cells are found by row, but only the rows from begin
  // to end have been written, so only they are counted.
  const CompactNumeric results{{target}, static_cast<std::byte*>(output), column.length};
  return count_missing_cells(results, begin, end - begin);
}

// A flag survives only if every result that is not missing has it. A region with no such result
// keeps them all, so the flags of several regions can be combined with &.
FitFlags result_fit_flags_region(const CompactNumeric& column, std::size_t begin, std::size_t end,
                                 const ScalarOperation& operation) {
  FitFlags flags = FITS_EVERY_STORAGE;
  all_results(column, begin, end, operation, [&](auto results, std::size_t) {
    for (const double result : results) {
      if (!std::isnan(result)) flags &= storage_fit_flags(result);
    }
    return true;
  });
  return flags;
}

// `output` may be the start of `values`, as in all_results, because each value is read before its
// place is written. Returns true when no result is missing.
bool scalar_arithmetic_doubles(std::span<const double> values, const ScalarOperation& operation,
                               double* output) {
  constexpr double LARGEST = stata::storage_range(stata::NumericKind::Double).max;
  constexpr double NA = stata::tagged_na_from_code(stata::SYSTEM_MISSING);
  const Affine affine(operation);
  const double sign = affine.sign;
  double any_missing = 0;  // not a bool, which would keep the loop from being vectorised
  for (const double value : values) {
    const double result = sign * value + affine.addend;
    // False for NaN as well as for infinities and numbers beyond the largest storable double, so
    // this one comparison catches missing input and overflow alike.
    const bool holds = std::fabs(result) <= LARGEST;
    any_missing = holds ? any_missing : 1;
    *output++ = holds ? result : NA;
  }
  return any_missing == 0;
}

}  // namespace quarvel::columns
