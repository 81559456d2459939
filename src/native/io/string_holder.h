// UTF-8 copies of the texts that a routine hands to the engine. A copy is an ordinary vector that
// nothing else can reach. `name` is what a refusal of a malformed argument calls it, and `what`
// what the refusal of a text that is not valid in its own encoding calls that text.
// The folder's own header: no other folder includes it.
#pragma once

#include <string_view>

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::io {

enum class MissingStrings : bool { Refused, Kept };

// Not protected. Each string is as r_support::translated_to_utf8() gives it, so that one that is
// not valid in its own encoding, or is marked as bytes, stays as it is, for the engine to refuse in
// its own words.
SEXP utf8_character_copy(SEXP x, const char* name,
                         MissingStrings missing = MissingStrings::Refused);

// Keeps objects alive, in the slots of one list, until the routine ends.
class StringHolder {
 public:
  // `slots` is a protected list with an element for each call of the functions below, and
  // `protect` lasts as long.
  StringHolder(SEXP slots, r_support::Protect& protect) : slots_(slots), protect_(protect) {}

  // Any object, as it is.
  SEXP hold(SEXP x) { return SET_VECTOR_ELT(slots_, used_++, x); }
  // What the data of column x lie in: hold(listed_backing(x)).
  SEXP hold_backing(SEXP x);
  // The copy of a character vector without NA. R's NULL stays NULL.
  SEXP hold_optional_character(SEXP x, const char* name);
  // The copy of one string that is not NA, in UTF-8. It is NUL-terminated.
  std::string_view hold_string(SEXP x, const char* name, std::string_view what);
  // One path that is not NA, as io::path_text() gives it.
  std::string_view hold_path(SEXP x, const char* name, const char* what);

 private:
  SEXP slots_;
  r_support::Protect& protect_;
  R_xlen_t used_ = 0;
};

}  // namespace quarvel::io
