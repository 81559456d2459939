/*
 * Defines two ALTREP string classes over a source kept in data1. The methods of a mutation string
 * reach their strings through mutation_string_backing, which prefers the private copy in data2
 * once Dataptr has made one. An ephemeral string has only Length and Elt methods and rebuilds each
 * string from its bytes. Registration must come before any view is made or recognised, because it
 * fills the two class handles.
 */
#include "native/columns/view_strings.h"

#include "native/support/altrep_method.h"
#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

R_altrep_class_t mutation_string_class;
R_altrep_class_t ephemeral_string_class;

R_xlen_t mutation_length(SEXP x) { return XLENGTH(mutation_string_backing(x)); }

SEXP mutation_elt(SEXP x, R_xlen_t i) { return STRING_ELT(mutation_string_backing(x), i); }

SEXP mutation_duplicate(SEXP x, Rboolean) { return duplicate_mutation_string(x); }

// This makes no copy. Before the first Dataptr request it points into the source's own memory, so
// it is good for reading only.
const void* mutation_dataptr_or_null(SEXP x) { return STRING_PTR_RO(mutation_string_backing(x)); }

// R writes through pointers that it asked for as read-only, so every request gets the copy.
void* mutation_dataptr(SEXP x, Rboolean) {
  // Only the first request duplicates. Later ones get the same memory, and element reads follow it
  // there, so what was written through the pointer is seen.
  if (R_altrep_data2(x) == R_NilValue) R_set_altrep_data2(x, duplicate_mutation_string(x));
  return const_cast<SEXP*>(STRING_PTR_RO(R_altrep_data2(x)));
}

R_xlen_t ephemeral_length(SEXP x) { return XLENGTH(R_altrep_data1(x)); }

SEXP ephemeral_elt(SEXP x, R_xlen_t i) {
  SEXP string = STRING_ELT(R_altrep_data1(x), i);
  // R recognises NA by the address of this one object. Rebuilding it from its bytes would give the
  // ordinary string "NA".
  if (string == NA_STRING) return string;
  r_support::Protect protect;
  // Rf_mkCharLenCE allocates while it reads these bytes, so their owner must not be collected.
  protect(string);
  return protect.release(Rf_mkCharLenCE(CHAR(string), LENGTH(string), Rf_getCharCE(string)));
}

}  // namespace

void register_view_string_classes() {
  mutation_string_class = r_support::new_altrep_class(STRSXP, "quarvel_mutation_string");
  r_support::set_method<mutation_length>(r_support::slot::altrep_Length, mutation_string_class);
  r_support::set_method<mutation_duplicate>(r_support::slot::altrep_Duplicate,
                                            mutation_string_class);
  r_support::set_method<mutation_dataptr>(r_support::slot::altvec_Dataptr, mutation_string_class);
  r_support::set_method<mutation_dataptr_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                                  mutation_string_class);
  r_support::set_method<mutation_elt>(r_support::slot::altstring_Elt, mutation_string_class);

  ephemeral_string_class = r_support::new_altrep_class(STRSXP, "quarvel_ephemeral_string");
  r_support::set_method<ephemeral_length>(r_support::slot::altrep_Length, ephemeral_string_class);
  r_support::set_method<ephemeral_elt>(r_support::slot::altstring_Elt, ephemeral_string_class);
}

SEXP make_mutation_string(SEXP source) {
  r_support::Protect protect;
  SEXP view = protect(R_new_altrep(mutation_string_class, source, R_NilValue));
  // This also carries over the object flag, without which R would not dispatch on the view's
  // class.
  SHALLOW_DUPLICATE_ATTRIB(view, source);
  return protect.release(view);
}

bool is_mutation_string(SEXP x) { return R_altrep_inherits(x, mutation_string_class); }

SEXP mutation_string_backing(SEXP view) {
  // The copy is looked for before the source, which keeps a released view readable if it already
  // has one.
  if (R_altrep_data2(view) != R_NilValue) return R_altrep_data2(view);
  if (R_altrep_data1(view) == R_NilValue) Rf_error("an internal mutation string view was released");
  return R_altrep_data1(view);
}

SEXP duplicate_mutation_string(SEXP view) {
  r_support::Protect protect;
  SEXP copy = protect(Rf_shallow_duplicate(mutation_string_backing(view)));
  // The attributes come from the view and not from its backing, since they may have been changed
  // on the view after it was made.
  SHALLOW_DUPLICATE_ATTRIB(copy, view);
  return protect.release(copy);
}

// Without a private copy, even asking for the view's length raises after this.
void release_mutation_string(SEXP view) { R_set_altrep_data1(view, R_NilValue); }

SEXP make_ephemeral_string(SEXP source) {
  return R_new_altrep(ephemeral_string_class, source, R_NilValue);
}

bool is_ephemeral_string(SEXP x) { return R_altrep_inherits(x, ephemeral_string_class); }

}  // namespace quarvel::r_columns
