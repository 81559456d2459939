/*
 * Makes owned double columns and fills them with a payload plus a constant. The makers give back
 * storage whose values are not set yet, so a fill has to run before anything reads it. The adding
 * fills share one loop that writes and tests a range of rows, and the NA variant runs a checked
 * fill and then repairs its misfits. An owned column is ALTREP, so the fills reach its numbers
 * through the backing vector.
 */
#include "native/fast_paths/doubles.h"

#include <algorithm>
#include <span>

#include "core/stata/ranges.h"
#include "native/columns/owned.h"
#include "native/columns/vectors.h"
#include "native/guards/plain_pins.h"
#include "native/support/poll.h"
#include "native/support/protect.h"

namespace quarvel::fast_paths {
namespace {

bool is_stata_double(double value) {
  return stata::is_representable_as(stata::NumericKind::Double, value);
}

SEXP new_owned_doubles(R_xlen_t rows) {
  return r_columns::owned_adopt_double(r_columns::allocate_to_fill(REALSXP, rows));
}

std::span<double> values_of(SEXP column) {
  SEXP backing = r_columns::owned_backing(column);
  return {REAL(backing), static_cast<std::size_t>(XLENGTH(backing))};
}

bool add_to_rows(SEXP payload, double constant, SEXP column, R_xlen_t begin, R_xlen_t end) {
  const double* const terms = REAL_RO(payload);
  double* const sums = values_of(column).data();
  bool fit = true;
  for (R_xlen_t row = begin; row < end; ++row) {
    sums[row] = terms[row] + constant;
    // Does not stop at the first misfit. add_constant_or_na() needs each row written, since it
    // repairs the column in place after this loop.
    fit &= is_stata_double(sums[row]);
  }
  return fit;
}

}  // namespace

SEXP plain_double_payload(SEXP x, Exposed exposed) {
  if (!r_columns::is_ordinary_or_owned_double(x) || Rf_isS4(x)) return R_NilValue;
  if (!ALTREP(x)) return x;
  const bool is_view = R_altrep_data2(x) != R_NilValue;
  if (is_view || (exposed == Exposed::Refused && r_columns::owned_state(x).exposed))
    return R_NilValue;
  return r_columns::owned_backing(x);
}

bool may_bypass_methods(SEXP column) {
  return ALTREP(column) || guards::plain_public_pins_unchanged();
}

SEXP new_canonical_double_column(R_xlen_t rows) {
  return r_columns::set_dta_numeric_class(new_owned_doubles(rows), stata::NumericKind::Double);
}

SEXP new_double_column_like(SEXP model) {
  r_support::Protect protect;
  SEXP column = protect(new_owned_doubles(XLENGTH(model)));
  // Also copies the object and S4 bits, so the column dispatches as the model does.
  SHALLOW_DUPLICATE_ATTRIB(column, model);
  return protect.release(column);
}

bool add_constant_checked(SEXP payload, double constant, SEXP column) {
  return add_to_rows(payload, constant, column, 0, XLENGTH(column));
}

bool add_constant_polled(SEXP payload, double constant, SEXP column) {
  return r_support::all_polled_blocks(XLENGTH(column), [&](R_xlen_t begin, R_xlen_t end) {
    return add_to_rows(payload, constant, column, begin, end);
  });
}

bool fill_constant_checked(double constant, SEXP column) {
  if (!is_stata_double(constant)) return false;
  std::ranges::fill(values_of(column), constant);
  return true;
}

void add_constant_or_na(SEXP payload, double constant, SEXP column) {
  const bool fit = add_constant_checked(payload, constant, column);
  if (!fit) {
    // With terms 1 and NA and the constant 1, the sums are 2 and a missing value, and only the
    // second is replaced.
    const auto is_unfit = [](double sum) { return !is_stata_double(sum); };
    std::ranges::replace_if(values_of(column), is_unfit, NA_REAL);
  }
  // The fact still holds after the repair: `fit` is false exactly when some row has just become
  // NA.
  r_columns::owned_state(column).no_na = r_columns::fact_of(fit);
}

}  // namespace quarvel::fast_paths
