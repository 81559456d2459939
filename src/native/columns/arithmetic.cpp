/*
 * Applies one scalar operation to a whole column, block by block, and writes into a fresh vector
 * that is then wrapped as a compact column or adopted as an owned one. For a compact column the
 * results go straight into the storage asked for, and only a result that does not fit brings a
 * second look at the column and another computation in a wider storage. Doubles need no such
 * retry. Operands that cannot take part are answered with R's NULL.
 */
#include "native/columns/arithmetic.h"

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/regions.h"
#include "native/columns/vectors.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

// The number of missing results, or nothing once one does not fit.
std::optional<std::int64_t> compute(const columns::CompactNumeric& column,
                                    const columns::ScalarOperation& operation,
                                    stata::NumericKind kind, SEXP output) {
  std::int64_t missing = 0;
  const bool fits = r_support::all_polled_blocks(column.length, [&](R_xlen_t begin, R_xlen_t end) {
    const auto counted = columns::scalar_arithmetic_region(column, begin, end, operation, kind,
                                                           writable_data(output));
    // A block that does not fit adds 0, which does no harm: the total is then dropped.
    missing += counted.value_or(0);
    return counted.has_value();
  });
  return fits ? std::optional(missing) : std::nullopt;
}

// R's NULL if `kind` does not hold every result.
SEXP result_as(stata::NumericKind kind, const columns::CompactNumeric& column,
               const columns::ScalarOperation& operation) {
  r_support::Protect protect;
  SEXP output = protect(is_compact(kind) ? allocate_compact_cells(column.length, kind)
                                         : allocate_to_fill(REALSXP, column.length));
  const auto missing = compute(column, operation, kind, output);
  protect.release();
  if (!missing) return R_NilValue;
  if (is_compact(kind)) return wrap_compact_numeric(output, column.length, {kind}, *missing);
  SEXP result = owned_adopt(output);
  owned_state(result).no_na = fact_of(*missing == 0);
  return result;
}

// Starts from every storage and lets each block strike out those that cannot hold its results, so
// that what is left holds for the whole column.
columns::FitFlags result_fit_flags(const columns::CompactNumeric& column,
                                   const columns::ScalarOperation& operation) {
  columns::FitFlags flags = columns::FITS_EVERY_STORAGE;
  r_support::for_each_polled_block(column.length, [&](R_xlen_t begin, R_xlen_t end) {
    flags &= columns::result_fit_flags_region(column, begin, end, operation);
  });
  return flags;
}

}  // namespace

ArithmeticResult compact_scalar_arithmetic(SEXP x, const columns::ScalarOperation& operation,
                                           stata::NumericKind kind) {
  return r_support::with_protection([&](r_support::Protect& protect) -> ArithmeticResult {
    const auto column = pin_compact_numeric(x, protect);
    if (!column || column->temporal != stata::TemporalKind::None || column->length == 0) {
      return {R_NilValue, stata::NumericKind::Double};
    }
    SEXP result = result_as(kind, *column, operation);
    if (result != R_NilValue) return {result, kind};
    // Worked out only after a failed attempt, so a column whose results fit at once is not gone
    // through again.
    const stata::NumericKind wider =
        columns::wider_storage(kind, result_fit_flags(*column, operation))
            .value_or(stata::NumericKind::Double);
    return {result_as(wider, *column, operation), wider};
  });
}

SEXP double_scalar_arithmetic(SEXP x, const columns::ScalarOperation& operation) {
  SEXP values = owned_backing_or_self(x);
  if (TYPEOF(values) != REALSXP || ALTREP(values) || XLENGTH(values) == 0) return R_NilValue;
  r_support::Protect protect;
  SEXP output = protect(allocate_to_fill(REALSXP, XLENGTH(protect(values))));
  bool all_finite = true;
  for_each_region<double>(values, [&](std::span<const double> region, R_xlen_t begin) {
    // With `&=` the call runs for every region. A short-circuiting `&&` would leave the rest of
    // the output unwritten after the first result that is not finite.
    all_finite &= columns::scalar_arithmetic_doubles(region, operation, REAL(output) + begin);
  });
  SEXP result = owned_adopt(output);
  // Finite results cannot be NA, so one flag serves both facts. An infinite result clears it too,
  // with no NA present.
  owned_state(result) = {.no_na = fact_of(all_finite), .finite_double = all_finite};
  return protect.release(result);
}

}  // namespace quarvel::r_columns
