/*
 * Tests the shape of attributes, names and calls by reading their cells directly, so that other
 * proofs can rely on values without evaluating them.
 */
#include "native/proofs/plain.h"

namespace quarvel::proofs {

bool ascii_class_string(SEXP string) {
  constexpr int MAX_BYTES = 1024;
  // NA is told apart by its address, as its text is the ordinary string "NA".
  return string != NA_STRING && LENGTH(string) > 0 && LENGTH(string) <= MAX_BYTES &&
         Rf_charIsASCII(string);
}

bool has_only_source_references(SEXP x) {
  return !ANY_ATTRIB(x) || r_support::all_attributes(x, [](SEXP tag, SEXP) {
    return tag == r_support::symbol<"srcref">() || tag == r_support::symbol<"srcfile">() ||
           tag == r_support::symbol<"wholeSrcref">();
  });
}

bool has_only_plain_names(SEXP x) {
  return r_support::all_attributes(x, [](SEXP tag, SEXP value) {
    return tag == R_NamesSymbol && r_support::is_plain(value, STRSXP);
  });
}

bool is_plain_named_list(SEXP x) {
  return r_support::is_ordinary(x, VECSXP) && r_support::is_classless(x) &&
         has_only_plain_names(x) &&
         r_support::is_vector_of(r_support::stored_attribute(x, R_NamesSymbol), STRSXP, XLENGTH(x));
}

// The list must have passed is_plain_named_list(), since the names are indexed up to the length of
// the list.
SEXP named_element(SEXP list, std::string_view name) {
  SEXP names = r_support::stored_attribute(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    if (spells(STRING_ELT(names, i), name)) return VECTOR_ELT(list, i);
  }
  return R_UnboundValue;
}

SEXP plain_call_arguments(SEXP x, SEXP function, int count) {
  if (!r_support::has_type(x, LANGSXP) || CAR(x) != function) return R_NilValue;
  SEXP cell = x;
  // Visits count + 1 cells, the function's included: for `state$id` and a count of 2 that is
  // three. Too few arguments meet R's NULL inside the loop, and too many leave a cell after it.
  for (int i = 0; i <= count; ++i, cell = CDR(cell)) {
    if (cell == R_NilValue || TAG(cell) != R_NilValue || ANY_ATTRIB(cell)) return R_NilValue;
  }
  return cell == R_NilValue ? CDR(x) : R_NilValue;
}

}  // namespace quarvel::proofs
