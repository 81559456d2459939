// Reading arguments without running any R code.
#pragma once

#include <optional>

#include "native/support/objects.h"
#include "rapi/r.h"

namespace quarvel::mutation {

inline bool is_number_vector(SEXP x) {
  return TYPEOF(x) == LGLSXP || TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP;
}
inline bool is_column_type(SEXP x) { return is_number_vector(x) || TYPEOF(x) == STRSXP; }
// Whether a column takes the values as R's `[<-` would without changing the column's type: those
// of its own type, and any numbers into doubles, coerced as R coerces them.
inline bool takes_type_of(SEXP column, SEXP values) {
  return TYPEOF(values) == TYPEOF(column) ||
         (TYPEOF(column) == REALSXP && is_number_vector(values));
}
inline bool has_dim(SEXP x) { return r_support::stored_attribute(x, R_DimSymbol) != R_NilValue; }

// An ordinary double, integer or logical vector without attributes.
bool is_bare_vector(SEXP x);
// An ordinary character, integer or double vector of one element, without attributes.
bool is_bare_scalar(SEXP x);
// An ordinary TRUE or FALSE without attributes.
bool is_bare_flag(SEXP x);

// x as a length: nothing unless it is whole and from 0 to R's longest.
std::optional<R_xlen_t> as_length(double x);

// What `name` holds in `env`, without forcing a promise: a constant argument is its own value, and
// a symbol is looked up where the caller wrote it. R_UnboundValue when only evaluation could tell.
SEXP peek_binding(SEXP env, SEXP name);

}  // namespace quarvel::mutation
