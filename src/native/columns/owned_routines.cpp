// Operations that R code asks of owned columns, so that R's own do not expose them.
#include <cmath>

#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

constexpr const char* FACTOR_CLASS[] = {"factor"};
constexpr const char* ORDERED_CLASS[] = {"ordered", "factor"};
// Those that hold for any subset of the rows.
constexpr const char* GATHERED_ATTRIBUTES[] = {"class",
                                               "levels",
                                               "stata.storage",
                                               "stata.string.storage",
                                               "format.stata",
                                               "label",
                                               "labels",
                                               "value.label.name",
                                               "notes",
                                               "stata.note.numbers",
                                               "stata.characteristics",
                                               "tzone",
                                               "units"};

// Without attributes there are no names or classes that a result would have to carry.
bool is_bare_owned_real(SEXP x) { return is_owned_real(x) && !Rf_isObject(x) && !ANY_ATTRIB(x); }

// The class must be exactly one of the two lists, so a factor with a further class is not
// accepted.
bool is_plain_factor(SEXP x, SEXP classes) {
  return TYPEOF(x) == INTSXP &&
         (is_exactly(classes, FACTOR_CLASS) || is_exactly(classes, ORDERED_CLASS)) &&
         r_support::is_plain(r_support::stored_attribute(x, R_LevelsSymbol), STRSXP);
}

// Accepts integer and logical owned columns whose attributes can be copied to a gathered result
// unchanged. Names are not in the list, as they belong to particular rows, so a named column is
// refused.
bool is_discrete_column(SEXP x) {
  if (!is_owned_column(x) || (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) || Rf_isS4(x)) {
    return false;
  }
  SEXP classes = r_support::stored_attribute(x, R_ClassSymbol);
  if (classes == R_NilValue ? !r_support::is_classless(x) : !is_plain_factor(x, classes))
    return false;
  return r_support::all_attributes(
      x, [](SEXP tag, SEXP) { return is_among(PRINTNAME(tag), GATHERED_ATTRIBUTES); });
}

}  // namespace

SEXP C_quarvel_is_owned_double(SEXP x) {
  return r_support::r_flag(is_owned_real(x) && is_dta_double_class(x, false));
}

SEXP C_quarvel_owned_bare(SEXP x) { return r_support::r_flag(is_bare_owned_real(x)); }

// Coercing the backing keeps R from asking the wrapper for its data. The attributes live on the
// wrapper and so do not reach the result. Anything but TRUE in to_logical, NA included, gives
// integers.
SEXP C_quarvel_owned_coerce(SEXP x, SEXP to_logical) {
  if (!is_owned_real(x)) return R_NilValue;
  const SEXPTYPE type = Rf_asLogical(to_logical) == TRUE ? LGLSXP : INTSXP;
  r_support::Protect protect;
  return protect.release(Rf_coerceVector(protect(owned_backing(x)), type));
}

// Other types get NULL, although owned_plain_snapshot itself would handle them.
SEXP C_quarvel_owned_plain_snapshot(SEXP x) {
  return is_owned_real(x) ? owned_plain_snapshot(x) : R_NilValue;
}

// TRUE for both NA and NaN. A column with attributes gets NULL, so the mask has none to copy.
SEXP C_quarvel_owned_missing_mask(SEXP x) {
  return is_bare_owned_real(x)
             ? map_elements<double>(x, LGLSXP, [](double v) { return std::isnan(v); })
             : R_NilValue;
}

SEXP C_quarvel_owned_no_na(SEXP x) {
  if (!is_owned_column(x)) Rf_error("owned column required for missingness probe");
  return r_support::r_flag(owned_no_na(x));
}

// The attributes of x are not put on the result, unlike in C_quarvel_gather_owned_discrete. NULL
// means that the index type is not handled.
SEXP C_quarvel_owned_subset(SEXP x, SEXP rows) {
  if (!is_owned_column(x)) Rf_error("owned column required");
  return is_integer_or_double(rows) ? owned_gather_rows(x, rows, true) : R_NilValue;
}

// Gathers the same rows from several columns at once. It works on the whole list or not at all:
// one unsuitable column gives NULL before anything is gathered.
SEXP C_quarvel_gather_owned_discrete(SEXP columns, SEXP rows) {
  if (TYPEOF(columns) != VECSXP || ALTREP(columns) || !r_support::is_plain(rows, INTSXP))
    return R_NilValue;
  const R_xlen_t count = XLENGTH(columns);
  for (R_xlen_t j = 0; j < count; ++j) {
    if (!is_discrete_column(VECTOR_ELT(columns, j))) return R_NilValue;
  }
  r_support::Protect protect;
  SEXP result = protect(Rf_allocVector(VECSXP, count));
  for (R_xlen_t j = 0; j < count; ++j) {
    SEXP column = VECTOR_ELT(columns, j);
    // Storing the new column in the protected list first keeps it alive while its attributes are
    // copied, which allocates.
    SEXP gathered = SET_VECTOR_ELT(result, j, owned_gather_rows(column, rows, true));
    // Copying them whole is right because is_discrete_column has let through just those that hold
    // for any subset of rows.
    SHALLOW_DUPLICATE_ATTRIB(gathered, column);
  }
  // The names are the one attribute of the input list that is carried over.
  Rf_setAttrib(result, R_NamesSymbol, Rf_getAttrib(columns, R_NamesSymbol));
  return protect.release(result);
}

}  // namespace quarvel::r_columns
