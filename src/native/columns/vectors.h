// Making ordinary vectors, and reaching their memory.
#pragma once

#include <cstddef>

#include "core/support/memory.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// Of a raw, logical, integer, double or character vector.
constexpr std::size_t element_bytes(SEXPTYPE type) {
  if (type == RAWSXP) return 1;
  return type == LGLSXP || type == INTSXP ? sizeof(int) : sizeof(double);
}

inline std::size_t data_bytes(SEXP x) { return XLENGTH(x) * element_bytes(TYPEOF(x)); }

// R has no writable pointer for every type, though an ALTREP class must give one.
inline void* writable_data(SEXP ordinary) { return const_cast<void*>(DATAPTR_RO(ordinary)); }

// Rf_allocVector for a vector that is about to be filled whole.
inline SEXP allocate_to_fill(SEXPTYPE type, R_xlen_t length) {
  SEXP x = Rf_allocVector(type, length);
  support::advise_huge_pages(writable_data(x), data_bytes(x));
  return x;
}

// The elements of any character vector, without its attributes.
inline SEXP ordinary_strings(SEXP x) {
  r_support::Protect protect;
  SEXP copy = protect(Rf_allocVector(STRSXP, XLENGTH(x)));
  r_support::for_each_polled(XLENGTH(copy),
                             [&](R_xlen_t i) { SET_STRING_ELT(copy, i, STRING_ELT(x, i)); });
  return protect.release(copy);
}

}  // namespace quarvel::r_columns
