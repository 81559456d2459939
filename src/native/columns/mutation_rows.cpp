// Normalises the `where` of a mutation once, into the form that the mutation routines take.
#include <algorithm>
#include <cmath>

#include "native/columns/diagnostics.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"

namespace quarvel::r_columns {
namespace {

// The negated condition also refuses NA and NaN, for which the comparisons are false. The upper
// limit lets each row number fit an int, which the casts further down rely on.
R_xlen_t row_count_argument(SEXP n) {
  const double count = Rf_asReal(n);
  if (!(count >= 0 && count <= R_LEN_T_MAX && count == std::trunc(count))) {
    Rf_error("invalid reference mutation row count");
  }
  return static_cast<R_xlen_t>(count);
}

// NA flags equal neither TRUE nor FALSE here, so they select no row.
R_xlen_t count_true(SEXP mask) {
  R_xlen_t count = 0;
  for_each_region<int>(mask, [&](std::span<const int> flags, R_xlen_t) {
    count += std::ranges::count(flags, TRUE);
  });
  return count;
}

// count must come from count_true on the same mask. For TRUE, FALSE, TRUE and count 2, the loop
// writes 1, then 2 in the second slot, then 3 over it, leaving 1, 3. Stopping at count keeps the
// next write inside the vector.
SEXP positions_of_true(SEXP mask, R_xlen_t count) {
  r_support::Protect protect;
  SEXP positions = protect(allocate_to_fill(INTSXP, count));
  int* const out = INTEGER(positions);
  R_xlen_t found = 0;
  for_each_region<int>(mask, [&](std::span<const int> flags, R_xlen_t begin) {
    // Writes every position and keeps the selected ones, which needs no branch on the flag.
    for (R_xlen_t i = 0; i < std::ssize(flags) && found < count; ++i) {
      out[found] = static_cast<int>(begin + i + 1);
      found += flags[i] == TRUE;
    }
  });
  // Reached if this second reading of the mask found fewer TRUE flags than the first, which would
  // leave slots unfilled.
  if (found != count) Rf_error("invalid reference mutation row selector");
  return protect.release(positions);
}

// NULL stands for every row, so a mask that is TRUE throughout, or a single TRUE, costs no
// positions. A single FALSE or NA gives an empty vector instead.
SEXP rows_of_mask(SEXP mask, R_xlen_t rows) {
  const R_xlen_t length = XLENGTH(mask);
  if (length != 1 && length != rows) {
    Rf_error("`where` has size %lld; expected size 1 or %lld", static_cast<long long>(length),
             static_cast<long long>(rows));
  }
  const R_xlen_t selected = count_true(mask);
  return selected == length ? R_NilValue : positions_of_true(mask, selected);
}

// The range is tested before the cast to int, because converting a double outside int's range is
// undefined. NA_INTEGER fails as a negative number, NaN fails the first comparison, and 2.5 fails
// because it casts to 2.
bool are_row_positions(SEXP positions, R_xlen_t rows) {
  return all_numeric_regions(positions, [rows]<class T>(std::span<const T> region, R_xlen_t) {
    const auto invalid = std::ranges::find_if_not(region, [last = static_cast<T>(rows)](T row) {
      return row >= 1 && row <= last && static_cast<int>(row) == row;
    });
    // Counts the elements looked at, including the one that failed: a bad third element counts as
    // 3.
    count_reference_row_read(invalid - region.begin() + (invalid != region.end()));
    return invalid == region.end();
  });
}

}  // namespace

// Valid positions are returned as the same object, with their order and duplicates kept. A mask
// comes back as integer positions or NULL.
SEXP C_quarvel_mutation_rows(SEXP where, SEXP n) {
  const R_xlen_t rows = row_count_argument(n);
  if (TYPEOF(where) == LGLSXP) return rows_of_mask(where, rows);
  if (!is_integer_or_double(where)) Rf_error("invalid reference mutation row selector");
  if (!are_row_positions(where, rows)) {
    Rf_error(
        "`where` row positions must be positive, finite, whole, and no greater than the row count");
  }
  return where;
}

}  // namespace quarvel::r_columns
