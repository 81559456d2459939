// Reading any character vector row by row, without materialising a dictionary column or growing
// its cache.
#pragma once

#include "core/columns/string_dictionary.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// Stata's missing string.
inline bool string_missing_or_empty(SEXP string) {
  return string == NA_STRING || LENGTH(string) == 0;
}

enum class Utf8Readiness { HoldsNul, NeedsTranslation, Ready };

// Ready is ASCII, or marked as UTF-8.
Utf8Readiness char_utf8_ready(SEXP string);

// The caller protects the source, the memo and the scalar.
struct ReferenceStringPlan {
  SEXP source = R_NilValue;
  SEXP dictionary = R_NilValue;  // the dictionary column behind the source, if any
  SEXP cache = R_NilValue;
  SEXP memo = R_NilValue;
  SEXP scalar = R_NilValue;  // when the caller sets it, the string of every row
  const columns::DictStringStorage* storage = nullptr;
};

// A list for the strings that a plan makes, if x has a dictionary of at most one entry to four of
// the `rows` to be read; otherwise R's NULL.
SEXP dictstring_plan_memo(SEXP x, R_xlen_t rows);

// The plan lasts only until R code runs, unless the caller protects dictstring_retain_storage(x).
ReferenceStringPlan string_plan_init(SEXP x, SEXP memo);
// The same, lasting until `protect` is released.
ReferenceStringPlan string_plan_init(SEXP x, SEXP memo, r_support::Protect& protect);

// The string may be new, and is not protected.
SEXP string_plan_elt(const ReferenceStringPlan& plan, R_xlen_t row);
// Makes no string.
bool string_plan_is_missing(const ReferenceStringPlan& plan, R_xlen_t row);

// All rows as an ordinary vector without attributes. x stays as it is.
SEXP dictstring_expand(SEXP x, SEXP memo);

}  // namespace quarvel::r_columns
