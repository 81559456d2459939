/*
 * Copies R strings to UTF-8 and keeps what a routine still needs in the slots of one list. Each
 * StringHolder method takes the next slot exactly once per call, so the list must be sized for all
 * the calls beforehand.
 */
#include "native/io/string_holder.h"

#include "native/columns/compact.h"
#include "native/io/arguments.h"
#include "native/support/objects.h"
#include "native/support/texts.h"

namespace quarvel::io {
SEXP utf8_character_copy(SEXP x, const char* name, MissingStrings missing) {
  if (TYPEOF(x) != STRSXP) Rf_error("internal `%s` must be character", name);
  const R_xlen_t count = XLENGTH(x);
  r_support::Protect protect;
  SEXP copy = protect(Rf_allocVector(STRSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP string = STRING_ELT(x, i);
    if (string == NA_STRING && missing == MissingStrings::Refused) {
      Rf_error("internal `%s` contains a missing string", name);
    }
    // NA is told by its address, so it passes through as itself and is not translated as the text
    // "NA".
    SET_STRING_ELT(copy, i, string == NA_STRING ? string : r_support::translated_to_utf8(string));
  }
  return protect.release(copy);
}

// The copy lasts until the routine ends; the slot is taken all the same, as by hold_string().
std::string_view StringHolder::hold_path(SEXP x, const char* name, const char* what) {
  if (!r_support::is_vector_of(hold(x), STRSXP, 1))
    Rf_error("internal `%s` must be one non-missing string", name);
  if (STRING_ELT(x, 0) == NA_STRING) Rf_error("internal `%s` contains a missing string", name);
  return path_text(STRING_ELT(x, 0), what);
}

SEXP StringHolder::hold_backing(SEXP x) { return hold(r_columns::listed_backing(x, protect_)); }

SEXP StringHolder::hold_optional_character(SEXP x, const char* name) {
  return hold(x == R_NilValue ? x : utf8_character_copy(x, name));
}

std::string_view StringHolder::hold_string(SEXP x, const char* name, std::string_view what) {
  if (!r_support::is_vector_of(x, STRSXP, 1))
    Rf_error("internal `%s` must be one non-missing string", name);
  // The copy goes into its slot before its element is read, so the view returned stays valid as
  // long as the list does, with nothing for the caller to protect.
  SEXP string = STRING_ELT(hold(utf8_character_copy(x, name)), 0);
  if (!r_support::is_valid_text(string)) refuse_invalid_text(string, what);
  return r_support::text_of(string);
}

}  // namespace quarvel::io
