#include "native/proofs/plain.h"

namespace quarvel::proofs {

bool ascii_class_string(SEXP string) {
  constexpr int MAX_BYTES = 1024;
  return string != NA_STRING && LENGTH(string) > 0 && LENGTH(string) <= MAX_BYTES &&
         Rf_charIsASCII(string);
}

bool has_only_source_references(SEXP x) {
  return !ANY_ATTRIB(x) || all_attributes(x, [](SEXP tag, SEXP) {
    return tag == symbol<"srcref">() || tag == symbol<"srcfile">() ||
           tag == symbol<"wholeSrcref">();
  });
}

bool has_only_plain_names(SEXP x) {
  return all_attributes(
      x, [](SEXP tag, SEXP value) { return tag == R_NamesSymbol && is_plain(value, STRSXP); });
}

bool is_plain_named_list(SEXP x) {
  return is_ordinary(x, VECSXP) && is_classless(x) && has_only_plain_names(x) &&
         is_vector_of(stored_attribute(x, R_NamesSymbol), STRSXP, XLENGTH(x));
}

SEXP named_element(SEXP list, std::string_view name) {
  SEXP names = stored_attribute(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    if (spells(STRING_ELT(names, i), name)) return VECTOR_ELT(list, i);
  }
  return R_UnboundValue;
}

SEXP plain_call_arguments(SEXP x, SEXP function, int count) {
  if (!has_type(x, LANGSXP) || CAR(x) != function) return R_NilValue;
  SEXP cell = x;
  for (int i = 0; i <= count; ++i, cell = CDR(cell)) {
    if (cell == R_NilValue || TAG(cell) != R_NilValue || ANY_ATTRIB(cell)) return R_NilValue;
  }
  return cell == R_NilValue ? CDR(x) : R_NilValue;
}

}  // namespace quarvel::proofs
