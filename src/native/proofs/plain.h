// Values that can be read without running R code and that no method dispatches on. A plain vector
// is not ALTREP, has no attributes, and is neither an object nor S4.
#pragma once

#include <string_view>

#include "native/support/objects.h"
#include "native/support/plain.h"
#include "rapi/r.h"

namespace quarvel::proofs {

inline bool is_closure(SEXP x) { return r_support::has_type(x, CLOSXP); }
inline bool is_primitive(SEXP x) {
  return r_support::has_type(x, BUILTINSXP) || r_support::has_type(x, SPECIALSXP);
}
inline bool is_plain_environment(SEXP x) {
  return r_support::has_type(x, ENVSXP) && r_support::is_classless(x);
}

inline bool is_plain_integer(SEXP x, int value) {
  return r_support::is_plain(x, INTSXP, 1) && INTEGER_ELT(x, 0) == value;
}

// Whether an element of a character vector is these bytes, and not NA.
inline bool spells(SEXP string, std::string_view text) {
  return string != NA_STRING && r_support::text_of(string) == text;
}

inline bool is_plain_string(SEXP x, std::string_view text) {
  return r_support::is_plain(x, STRSXP, 1) && spells(STRING_ELT(x, 0), text);
}

// Whether an element of a character vector is 1 to 1,024 ASCII characters.
bool ascii_class_string(SEXP string);

bool has_only_source_references(SEXP x);

// Whether x has no attributes, or just names that are plain.
bool has_only_plain_names(SEXP x);

// A list that would be plain but for its names, which it has and which are plain.
bool is_plain_named_list(SEXP x);

// The first element of that name of such a list, or R_UnboundValue.
SEXP named_element(SEXP list, std::string_view name);

// The untagged arguments of a call of `function` that has exactly `count` of them and no attributes
// anywhere along it. R's NULL for anything else.
SEXP plain_call_arguments(SEXP x, SEXP function, int count);

}  // namespace quarvel::proofs
