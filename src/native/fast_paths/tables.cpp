/*
 * Answers whether a table has the exact shape that the fast paths rely on, and looks up its names.
 * The tests on a table check its type before they read anything from it, so they take any R object
 * and answer false for a wrong one. The name functions are less forgiving: they need a character
 * vector, such as column_names returns when it does not return R's NULL. New state for a reference
 * frame is also made here, but not attached to a table.
 */
#include "native/fast_paths/tables.h"

#include <algorithm>

#include "native/mutation/reference_frame.h"
#include "native/proofs/helper_frames.h"
#include "native/support/plain.h"
#include "native/support/protect.h"
#include "native/support/texts.h"

namespace quarvel::fast_paths {
namespace {

// The classes that only a reference frame has come first.
constexpr R_xlen_t REFERENCE_CLASS_COUNT = 2;

}  // namespace

bool has_reference_class(SEXP data) {
  return r_support::has_type(data, VECSXP) &&
         mutation::spells_reference_class(r_support::stored_attribute(data, R_ClassSymbol));
}

bool is_owned_table(SEXP data) {
  return r_support::has_type(data, VECSXP) && Rf_inherits(data, "vornel") &&
         mutation::reference_state_owned(data);
}

bool has_only_table_attributes(SEXP data) {
  const SEXP tags[] = {R_NamesSymbol, R_RowNamesSymbol, R_ClassSymbol,
                       mutation::reference_state_symbol()};
  const auto is_present = [&](SEXP tag) {
    return r_support::stored_attribute(data, tag) != R_NilValue;
  };
  // Four attributes in all, with these four present, leaves no room for a fifth.
  return R_getAttribCount(data) == std::ssize(tags) && std::ranges::all_of(tags, is_present);
}

// R stores automatic row names in short form: for 3 rows, NA and -3. They must be read as stored,
// since Rf_getAttrib would expand them to 1, 2, 3.
bool has_automatic_row_names(SEXP data, R_xlen_t rows) {
  SEXP row_names = r_support::stored_attribute(data, R_RowNamesSymbol);
  return r_support::is_ordinary(row_names, INTSXP, 2) && INTEGER_ELT(row_names, 0) == NA_INTEGER &&
         rows <= R_LEN_T_MAX && INTEGER_ELT(row_names, 1) == -rows;
}

SEXP new_environment() { return R_NewEnv(R_EmptyEnv, TRUE, proofs::DEFAULT_ENVIRONMENT_SIZE); }

// Drops the first two classes and keeps the rest in order, so five classes leave three. There must
// be at least two, or the length would be negative.
SEXP new_reference_state(SEXP classes) {
  r_support::Protect protect;
  SEXP state = protect(new_environment());
  SEXP ordinary = protect(Rf_allocVector(STRSXP, XLENGTH(classes) - REFERENCE_CLASS_COUNT));
  for (R_xlen_t i = 0; i < XLENGTH(ordinary); ++i) {
    SET_STRING_ELT(ordinary, i, STRING_ELT(classes, REFERENCE_CLASS_COUNT + i));
  }
  Rf_defineVar(r_support::symbol<"classes">(), ordinary, state);
  return protect.release(state);
}

void raise_refused_append() { Rf_error("internal error: prepared table cannot append a column"); }

SEXP column_names(SEXP data) {
  if (!r_support::has_type(data, VECSXP) || XLENGTH(data) == 0) return R_NilValue;
  SEXP names = mutation::physical_names(data);
  return r_support::is_ordinary(names, STRSXP, XLENGTH(data)) ? names : R_NilValue;
}

bool are_distinct_ascii_names(SEXP names) {
  const SEXP* const first = STRING_PTR_RO(names);
  return std::all_of(first, first + XLENGTH(names), mutation::is_ascii_name) &&
         Rf_any_duplicated(names, FALSE) == 0;
}

bool utf8_names_equal(SEXP a, SEXP b) {
  // A string that is ASCII can equal only one with the same bytes, so no translation is needed.
  // Two strings that are not may spell one name in different encodings, and are compared as UTF-8.
  if (a == b || Rf_charIsASCII(a) || Rf_charIsASCII(b)) return same_bytes(a, b);
  return Rf_getCharCE(a) != CE_BYTES && Rf_getCharCE(b) != CE_BYTES &&
         r_support::utf8_view(a) == r_support::utf8_view(b);
}

// Goes on after a match, so that duplicates are counted. Looking for "a" in "a", "b", "a" gives a
// count of 2 and a last of 2, and only() is then empty. With no match, last stays 0 and means
// nothing.
NameMatches find_name(SEXP names, SEXP name, bool (*same)(SEXP, SEXP)) {
  NameMatches matches;
  for (R_xlen_t i = 0; i < XLENGTH(names); ++i) {
    if (same(STRING_ELT(names, i), name)) matches = {matches.count + 1, i};
  }
  return matches;
}

}  // namespace quarvel::fast_paths
