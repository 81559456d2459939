// The columns that the fast paths read and make: Stata doubles whose values lie in an ordinary
// vector, their payload. A canonical one has no attributes but its class and storage.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/columns/recognisers.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// Whether to accept an owned column that has handed out a writable pointer.
enum class Exposed { Refused, Accepted };

// Of a double vector that is not S4: itself, or its backing if it is owned and not a view. R's NULL
// for anything else.
SEXP plain_double_payload(SEXP x, Exposed exposed = Exposed::Refused);

inline bool has_canonical_double_attributes(SEXP x) {
  return r_columns::has_exact_dta_attributes(x, stata::NumericKind::Double);
}

// The payload of a canonical column, or R's NULL.
inline SEXP canonical_double_payload(SEXP x, Exposed exposed = Exposed::Refused) {
  SEXP payload = plain_double_payload(x, exposed);
  return payload != R_NilValue && has_canonical_double_attributes(x) ? payload : R_NilValue;
}

inline bool is_canonical_double(SEXP x) { return canonical_double_payload(x) != R_NilValue; }
inline bool is_canonical_double(SEXP x, R_xlen_t rows) {
  return is_canonical_double(x) && XLENGTH(x) == rows;
}

// Whether the column is ALTREP, or else the pins for plain vectors hold.
bool may_bypass_methods(SEXP column);

// Unfilled owned columns: a canonical one, and one with the length and attributes of `model`.
SEXP new_canonical_double_column(R_xlen_t rows);
SEXP new_double_column_like(SEXP model);

// These fill such a column. They answer false, and leave it of no use, when a result is missing or
// beyond what a Stata double holds.

bool add_constant_checked(SEXP payload, double constant, SEXP column);
// The same, polling on the way.
bool add_constant_polled(SEXP payload, double constant, SEXP column);
// This one answers before it writes anything.
bool fill_constant_checked(double constant, SEXP column);

// Writes NA for such results instead.
void add_constant_or_na(SEXP payload, double constant, SEXP column);

}  // namespace quarvel::fast_paths
