// Replacing values of a Stata numeric column by one number, without a plan from R code. Whatever is
// not plainly simple is declined with NULL, and R code then takes its ordinary path.
#include <climits>
#include <optional>

#include "core/stata/ranges.h"
#include "native/columns/cell_reader.h"
#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/guards/plain_pins.h"
#include "native/mutation/arguments.h"
#include "native/mutation/numeric_replacement.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/routines.h"
#include "native/mutation/storage_fit.h"

namespace quarvel::mutation {
namespace {

bool is_position(double x, R_xlen_t last) {
  const std::optional<R_xlen_t> whole = as_length(x);
  return whole && *whole >= 1 && *whole <= last;
}

bool is_bare_value(SEXP value) { return is_bare_vector(value) && XLENGTH(value) == 1; }

// Rows must be numbers here, so a logical selection is left to R code.
bool is_bare_selection(SEXP rows) {
  return rows == R_NilValue || (is_bare_vector(rows) && TYPEOF(rows) != LGLSXP);
}

// A name is first looked up as a location, and then both kinds pass the same range check. Gives
// the slot from 0, so the third column is 2.
std::optional<R_xlen_t> locate_variable(SEXP data, SEXP variable) {
  if (!is_bare_scalar(variable)) return std::nullopt;
  const double position = Rf_asReal(
      TYPEOF(variable) == STRSXP ? C_quarvel_mutation_name_location(data, variable) : variable);
  if (!is_position(position, XLENGTH(data))) return std::nullopt;
  return static_cast<R_xlen_t>(position) - 1;
}

// Answers false for a bad row where a RowPlan would raise, because this path must be able to
// decline. It changes nothing.
bool are_rows_within(SEXP rows, R_xlen_t row_count) {
  if (rows == R_NilValue) return true;
  if (!is_bare_selection(rows) || row_count > INT_MAX) return false;
  const R_xlen_t count = XLENGTH(rows);
  const r_columns::NumericCellReader reader = r_columns::open_numeric_reader(rows, count);
  for (R_xlen_t i = 0; i < count; ++i) {
    if (!is_position(r_columns::read_numeric_value(reader, i), row_count)) return false;
  }
  return true;
}

// Only with a value within double's range, so that this path never refuses one for a plain column.
bool admits_plain_double(SEXP column, SEXP value) {
  // The type test has to precede REAL_ELT(), which is valid for doubles only. An integer value is
  // therefore declined, even one that a double could hold.
  return !ALTREP(column) && r_columns::is_dta_double_class(column, false) &&
         Rf_inherits(column, "dta_double") && TYPEOF(value) == REALSXP &&
         stata::is_representable_as(stata::NumericKind::Double, REAL_ELT(value, 0)) &&
         guards::plain_public_pins_unchanged();
}

// Names the storage that a write would go to, or nothing when the column is left to R code.
// Compact and owned columns are taken with or without a selection, and the other kinds only for a
// whole replacement.
std::optional<stata::NumericKind> scalar_target_storage(SEXP column, SEXP rows, SEXP value) {
  if (!r_columns::is_dta_double_class(column, true) || !Rf_inherits(column, "dta_numeric") ||
      Rf_inherits(column, "dta_temporal")) {
    return std::nullopt;
  }
  if (const columns::CompactNumeric* record = r_columns::compact_numeric_of(column))
    return record->kind;
  if (r_columns::is_owned_real(column) && r_columns::is_dta_double_class(column, false)) {
    const std::optional<columns::CompactFormat> declared = r_columns::declared_storage(column);
    // An owned column that declares no storage is held to the range of a double.
    return declared ? declared->kind : stata::NumericKind::Double;
  }
  // From here on the column is neither compact nor owned, and a write to some of its rows is
  // declined.
  if (rows != R_NilValue) return std::nullopt;
  if (const auto described = r_columns::describe_materialized_numeric(column))
    return described->kind;
  if (admits_plain_double(column, value)) return stata::NumericKind::Double;
  return std::nullopt;
}

// Does the deciding for both entry points. The checks all come before replace_numeric(), so
// declining at one of them leaves the table as it was for R code to handle. Returning `data` means
// that the replacement is done.
SEXP plan_scalar_patch(SEXP data, SEXP variable, SEXP rows, SEXP value, bool check_fit,
                       R_xlen_t row_count) {
  const std::optional<R_xlen_t> slot = locate_variable(data, variable);
  if (!slot || !are_rows_within(rows, row_count)) return R_NilValue;
  SEXP column = VECTOR_ELT(data, *slot);
  const std::optional<stata::NumericKind> storage = scalar_target_storage(column, rows, value);
  if (!storage) return R_NilValue;
  if (check_fit) {
    // With no row to write the call has succeeded, and whether the value would fit does not
    // matter. This must stay ahead of the fit test, which could decline.
    if ((rows == R_NilValue ? row_count : XLENGTH(rows)) == 0) return data;
    // R code gets a value that the storage cannot hold exactly, as it may have to choose another
    // storage.
    if (!fits_exactly(*storage, Rf_asReal(value))) return R_NilValue;
  }
  // A column that something else may also refer to must not be written in place, or the other
  // holder would see the new value.
  const Placement placement = Placement::in_table(data, *slot, MAYBE_SHARED(column));
  return replace_numeric(placement, rows, value) ? data : R_NilValue;
}

}  // namespace

// The value must have length one before the plan is made, because the helpers read its first
// element without looking at the length.
SEXP C_quarvel_patch_scalar(SEXP data, SEXP variable, SEXP rows, SEXP value, SEXP check_fit) {
  const std::optional<R_xlen_t> row_count = reference_frame_shape(data);
  if (!row_count || !is_bare_flag(check_fit) || !is_bare_value(value)) return R_NilValue;
  return plan_scalar_patch(data, variable, rows, value, Rf_asLogical(check_fit), *row_count);
}

// Takes its arguments from the bindings of `env`, and declines with NULL if one of them is not
// bare or if a new variable is to be created.
SEXP C_quarvel_set_values_fast(SEXP data, SEXP env) {
  if (TYPEOF(env) != ENVSXP) return R_NilValue;
  return r_support::with_protection([&](r_support::Protect& protect) {
    SEXP variable = protect(peek_binding(env, r_support::symbol<"variable">()));
    SEXP create = protect(peek_binding(env, r_support::symbol<"create">()));
    SEXP rows = protect(peek_binding(env, r_support::symbol<"rows">()));
    SEXP value = protect(peek_binding(env, r_support::symbol<"value">()));
    if (!is_bare_scalar(variable) || !is_bare_value(value) || !is_bare_selection(rows) ||
        !is_bare_flag(create) || Rf_asLogical(create)) {
      return R_NilValue;
    }
    const std::optional<R_xlen_t> row_count = reference_frame_shape(data);
    // Passes false for the fit check, so here the value goes on to replace_numeric() without the
    // test for an exact fit.
    return row_count ? plan_scalar_patch(data, variable, rows, value, false, *row_count)
                     : R_NilValue;
  });
}

// Hands back the bound object itself, or NULL when it is not a bare flag, so NULL must not be read
// as FALSE.
SEXP C_quarvel_peek_promote(SEXP env) {
  if (TYPEOF(env) != ENVSXP) return R_NilValue;
  SEXP promote = peek_binding(env, r_support::symbol<"promote">());
  return is_bare_flag(promote) ? promote : R_NilValue;
}

}  // namespace quarvel::mutation
