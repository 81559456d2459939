// Copies of a column of any representation.
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/recognisers.h"
#include "native/columns/routines.h"
#include "native/columns/view_strings.h"
#include "native/support/objects.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

// True for an ALTREP vector that none of these column tests claims. Ordinary vectors are never
// settled.
bool needs_settling(SEXP x) {
  return ALTREP(x) && !is_owned_column(x) && !can_be_proxied(x) && !is_mutation_string(x) &&
         !is_ephemeral_string(x);
}

template <auto Get, auto Set>
SEXP copy_by_element(SEXP x) {
  r_support::Protect protect;
  const R_xlen_t length = XLENGTH(x);
  SEXP copy = protect(Rf_allocVector(TYPEOF(x), length));
  // Reading by element avoids asking the source for a data pointer, which could make it expand
  // itself. A getter may allocate, so the copy is protected throughout.
  r_support::for_each_polled(length, [&](R_xlen_t i) { Set(copy, i, Get(x, i)); });
  DUPLICATE_ATTRIB(copy, x);
  return protect.release(copy);
}

SEXP copy_with_metadata(SEXP x, ProxyMode mode) {
  if (is_mutation_string(x)) return duplicate_mutation_string(x);
  // A copy may turn any capturable column into an owned one, whereas a view shares only a column
  // that is already owned. Mutation strings have left above, since they are duplicated in either
  // mode.
  if (mode == ProxyMode::Copy ? is_capturable_column(x) : is_owned_column(x)) return owned_share(x);
  return can_be_proxied(x) ? make_metadata_proxy(x, mode) : Rf_shallow_duplicate(x);
}

}  // namespace

SEXP C_quarvel_capture_column(SEXP x) {
  if (!is_capturable_column(x)) return x;
  r_support::Protect protect;
  SEXP column = protect(owned_share(x));
  // The string facts are completed at capture only for columns that carry a declared string
  // storage.
  if (TYPEOF(column) == STRSXP &&
      r_support::stored_attribute(column, r_support::symbol<"stata.string.storage">()) !=
          R_NilValue) {
    complete_string_facts(column);
  }
  return protect.release(column);
}

SEXP C_quarvel_deep_copy_value(SEXP x) {
  if (is_owned_column(x)) return owned_capture(x);
  if (dictstring_resolve(x) != R_NilValue) return dictstring_copy(x);
  SEXP compact = unwrap_compact_numeric(x);
  if (compact == R_NilValue) return Rf_duplicate(x);
  r_support::Protect protect;
  SEXP copy = protect(duplicate_compact_numeric(compact));
  // The attributes come from x and not from the column found behind it, because x may be a proxy
  // with attributes of its own.
  DUPLICATE_ATTRIB(copy, x);
  return protect.release(copy);
}

SEXP C_quarvel_settle_foreign_altrep(SEXP x) {
  if (!needs_settling(x)) return x;
  switch (TYPEOF(x)) {
    case LGLSXP: return copy_by_element<LOGICAL_ELT, SET_LOGICAL_ELT>(x);
    case INTSXP: return copy_by_element<INTEGER_ELT, SET_INTEGER_ELT>(x);
    case REALSXP: return copy_by_element<REAL_ELT, SET_REAL_ELT>(x);
    case STRSXP: return copy_by_element<STRING_ELT, SET_STRING_ELT>(x);
    case VECSXP: return copy_by_element<VECTOR_ELT, SET_VECTOR_ELT>(x);
    // Types without a case above are left to R's general duplication.
    default: return Rf_duplicate(x);
  }
}

SEXP C_quarvel_metadata_copy(SEXP x) { return copy_with_metadata(x, ProxyMode::Copy); }
SEXP C_quarvel_metadata_view(SEXP x) { return copy_with_metadata(x, ProxyMode::View); }

}  // namespace quarvel::r_columns
