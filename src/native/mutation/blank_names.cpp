/*
 * Provides a character vector of blanks that stores only its length, as an ALTREP object, until a
 * data pointer is demanded. register_blank_names_class() must run before make_blank_names(), which
 * uses the class it sets.
 */
#include "native/mutation/blank_names.h"

#include "native/support/altrep_method.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

R_altrep_class_t blank_names_class;

R_xlen_t blank_length(SEXP x) { return static_cast<R_xlen_t>(REAL_ELT(R_altrep_data1(x), 0)); }

// Once real strings exist they are read instead, so that writes through the data pointer show.
SEXP blank_elt(SEXP x, R_xlen_t i) {
  SEXP strings = R_altrep_data2(x);
  return strings == R_NilValue ? R_BlankString : STRING_ELT(strings, i);
}

// Null tells R that there is no pointer without allocating, so it goes element by element.
const void* blank_dataptr_or_null(SEXP x) {
  SEXP strings = R_altrep_data2(x);
  return strings == R_NilValue ? nullptr : STRING_PTR_RO(strings);
}

void* blank_dataptr(SEXP x, Rboolean) {
  if (R_altrep_data2(x) == R_NilValue) {
    // R fills a new character vector with blanks, so the contents stay the same.
    R_set_altrep_data2(x, Rf_allocVector(STRSXP, blank_length(x)));
  }
  return const_cast<void*>(blank_dataptr_or_null(x));
}

}  // namespace

void register_blank_names_class() {
  blank_names_class = r_support::new_altrep_class(STRSXP, "quarvel_append_blank_names");
  r_support::set_method<blank_length>(r_support::slot::altrep_Length, blank_names_class);
  r_support::set_method<blank_elt>(r_support::slot::altstring_Elt, blank_names_class);
  r_support::set_method<blank_dataptr>(r_support::slot::altvec_Dataptr, blank_names_class);
  r_support::set_method<blank_dataptr_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                               blank_names_class);
}

SEXP make_blank_names(R_xlen_t length) {
  r_support::Protect protect;
  // A double, as a length may exceed the range of an int.
  SEXP size = protect(Rf_ScalarReal(static_cast<double>(length)));
  return protect.release(R_new_altrep(blank_names_class, size, R_NilValue));
}

}  // namespace quarvel::mutation
