// Making and telling apart Stata's missing values `.a` to `.z`.
#include <algorithm>
#include <bitset>
#include <string_view>

#include "core/stata/missing.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"
#include "native/support/objects.h"
#include "native/support/texts.h"

namespace quarvel::r_columns {
namespace {

// Indexed by letter.
using TagSet = std::bitset<'z' + 1>;

int parse_tag_letter(SEXP string) {
  const std::string_view text = string == NA_STRING ? "" : r_support::utf8_view(string);
  constexpr int LOWER_CASE_BIT = 'a' - 'A';
  // Setting the bit folds upper case into lower: 'B' is 66, and 66 | 32 is 98, which is 'b'. NA,
  // an empty string and longer text all become 0, which is refused below.
  const int letter = text.size() == 1 ? text.front() | LOWER_CASE_BIT : 0;
  if (!stata::is_tag_letter(letter)) Rf_error("`tag` must contain only letters `a` through `z`");
  return letter;
}

TagSet parse_tags(SEXP tag) {
  TagSet tags;
  // NULL selects every letter, whereas a character vector of length zero selects none, so that
  // nothing matches.
  if (tag == R_NilValue) {
    for (int letter = 'a'; letter <= 'z'; ++letter) tags[letter] = true;
    return tags;
  }
  if (TYPEOF(tag) != STRSXP) Rf_error("`tag` must be a character vector or NULL");
  r_support::for_each_polled(
      XLENGTH(tag), [&](R_xlen_t i) { tags[parse_tag_letter(STRING_ELT(tag, i))] = true; });
  return tags;
}

void require_numeric(SEXP x) {
  // A factor is stored as integers, so the type test alone would let it through.
  if (!is_integer_or_double(x) || Rf_inherits(x, "factor")) {
    Rf_error("`x` must be a numeric vector");
  }
}

// Gives `result`, which need not be protected, the dimensions and names of `model`.
SEXP with_shape_of(SEXP model, SEXP result) {
  r_support::Protect protect;
  protect(result);
  // The order matters: R refuses dimnames on a vector that has no dimensions yet.
  for (SEXP tag : {R_DimSymbol, R_DimNamesSymbol, R_NamesSymbol}) {
    SEXP value = protect(Rf_getAttrib(model, tag));
    if (value != R_NilValue) Rf_setAttrib(result, tag, value);
  }
  return protect.release(result);
}

SEXP all_false(R_xlen_t length) {
  SEXP result = Rf_allocVector(LGLSXP, length);
  // Rf_allocVector leaves the elements of a logical vector unset, so they must be filled.
  std::fill_n(LOGICAL(result), length, FALSE);
  return result;
}

// Indexed by CellMissingCode, with NA for `.`.
SEXP tag_strings() {
  r_support::Protect protect;
  SEXP strings = protect(Rf_allocVector(STRSXP, stata::LAST_MISSING + 1));
  SET_STRING_ELT(strings, stata::SYSTEM_MISSING, NA_STRING);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    SET_STRING_ELT(strings, stata::to_cell_missing_code(letter), Rf_mkCharLen(&letter, 1));
  }
  return protect.release(strings);
}

// Unlike a MissingCode, this keeps a tag outside `a` to `z`.
int reported_code(double x) {
  // Only a NaN differs from itself, and R's NA for doubles is a NaN too. Ordinary numbers and
  // infinities therefore return NA here, meaning not missing.
  if (x == x) return NA_INTEGER;
  return stata::is_tagged_na(x) ? stata::tagged_na_letter(x) : stata::missing_code_of(x);
}

}  // namespace

SEXP C_quarvel_tagged_missing(SEXP tag) {
  if (TYPEOF(tag) != STRSXP) Rf_error("`tag` must be a character vector");
  r_support::Protect protect;
  SEXP result = protect(Rf_allocVector(REALSXP, XLENGTH(tag)));
  r_support::for_each_polled(XLENGTH(result), [&, out = REAL(result)](R_xlen_t i) {
    // An NA or an invalid tag raises here, in the middle of the loop, and no partial result is
    // returned.
    out[i] = stata::tagged_na_from_code(
        stata::to_cell_missing_code(parse_tag_letter(STRING_ELT(tag, i))));
  });
  return protect.release(with_shape_of(tag, result));
}

SEXP C_quarvel_is_tagged_missing(SEXP x, SEXP tag) {
  require_numeric(x);
  // The tags are parsed before the type of x is looked at, so a bad tag raises for integers as
  // well.
  const TagSet tags = parse_tags(tag);
  // An integer has a single missing value and no room for a letter, so no element can match.
  if (TYPEOF(x) == INTSXP) return with_shape_of(x, all_false(XLENGTH(x)));
  return with_shape_of(x, map_elements<double>(x, LGLSXP, [&](double value) {
                         // Only the bits from 'a' to 'z' are ever set, so any other index reads as
                         // false. The operator does not check its range, so the index must not
                         // exceed 'z'.
                         return tags[stata::tagged_na_valid_letter(value)];
                       }));
}

SEXP C_quarvel_missing_tag(SEXP x) {
  require_numeric(x);
  r_support::Protect protect;
  SEXP result = protect(Rf_allocVector(STRSXP, XLENGTH(x)));
  // The strings are made once and then looked up for each value. Their vector stays protected to
  // the end because `letters` points into its memory.
  const SEXP* const letters = STRING_PTR_RO(protect(tag_strings()));
  all_numeric_regions(x, [&](auto values, R_xlen_t i) {
    for (const double value : values) {
      // `i` starts at the region's first row and moves on with each value, so the regions fill the
      // result without gaps.
      SET_STRING_ELT(result, i++,
                     letters[stata::to_cell_missing_code(stata::tagged_na_valid_letter(value))]);
    }
    return true;
  });
  return protect.release(with_shape_of(x, result));
}

SEXP C_quarvel_has_tagged_na(SEXP x) {
  const auto has_none = [](auto values, R_xlen_t) {
    return std::ranges::none_of(values, stata::is_tagged_na);
  };
  // The search can stop at the first region that holds a tag. Anything but a double vector gives
  // FALSE without being read.
  return r_support::r_flag(TYPEOF(x) == REALSXP && !all_regions<double>(x, has_none));
}

SEXP C_quarvel_missing_codes(SEXP x) {
  if (TYPEOF(x) == REALSXP) {
    return map_elements<double>(x, INTSXP, [](double value) { return reported_code(value); });
  }
  if (TYPEOF(x) != INTSXP) Rf_error("missing-code classification requires a numeric vector");
  return map_elements<int>(x, INTSXP, [](int value) {
    // The result reads the opposite way to the input: NA becomes the code for system missing, and
    // a present value becomes NA.
    return value == NA_INTEGER ? stata::CODE_SYSTEM_MISSING : NA_INTEGER;
  });
}

}  // namespace quarvel::r_columns
