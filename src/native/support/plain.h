// A plain vector is not ALTREP, has no attributes, and is neither an object nor S4: reading it runs
// no R code, and no method dispatches on it.
#pragma once

#include "rapi/r.h"

namespace quarvel::r_support {

inline bool has_type(SEXP x, SEXPTYPE type) { return static_cast<SEXPTYPE>(TYPEOF(x)) == type; }

inline bool is_classless(SEXP x) { return !Rf_isObject(x) && !Rf_isS4(x); }

// Of that type and not ALTREP, whatever its attributes.
inline bool is_ordinary(SEXP x, SEXPTYPE type) { return has_type(x, type) && !ALTREP(x); }
inline bool is_ordinary(SEXP x, SEXPTYPE type, R_xlen_t length) {
  return is_ordinary(x, type) && XLENGTH(x) == length;
}

inline bool is_plain(SEXP x, SEXPTYPE type) {
  return is_ordinary(x, type) && !ANY_ATTRIB(x) && is_classless(x);
}
inline bool is_plain(SEXP x, SEXPTYPE type, R_xlen_t length) {
  return is_plain(x, type) && XLENGTH(x) == length;
}

}  // namespace quarvel::r_support
