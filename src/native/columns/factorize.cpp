// Factor codes for a numeric vector, with Stata's missing values as optional last levels.
#include <array>
#include <span>

#include "core/columns/numeric_levels.h"
#include "native/columns/regions.h"
#include "native/columns/routines.h"
#include "native/support/handle.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

enum MissingMode { MISSING_IS_NA, MISSING_IS_LEVEL, LAST_MISSING_MODE };
enum ResultPart { CODES, VALUES, MISSING_CODES, RESULT_PART_COUNT };

// Until the levels are sorted, a number's code is its level in order of appearance, and that of a
// missing value is the complement of its MissingCode.
class Factorizer {
 public:
  Factorizer(columns::NumericLevels& levels, bool missing_is_level)
      : levels_(levels), missing_is_level_(missing_is_level) {}

  // Works in two passes, since ranks are known only when all levels are. The doubles 5, 2, 5 are
  // first read as 0, 1, 0 and end as 2, 1, 2.
  SEXP factorize(SEXP x, SEXP extra_levels) {
    r_support::Protect protect;
    SEXP result = protect(Rf_allocVector(VECSXP, RESULT_PART_COUNT));
    SEXP codes = SET_VECTOR_ELT(result, CODES, read_codes(x));
    // The codes are dropped; the call matters for the levels it interns and the missing values it
    // notes. It has to precede the sort, which fixes the number of levels.
    if (extra_levels != R_NilValue) read_codes(extra_levels);

    auto* const ranks = r_support::r_scratch<std::int32_t>(levels_.size());
    SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(levels_.size()));
    levels_.sort_into(REAL(SET_VECTOR_ELT(result, VALUES, values)), ranks);
    // Needs the final number of numeric levels, and must run before the loop below reads
    // missing_ranks_.
    SET_VECTOR_ELT(result, MISSING_CODES, rank_missing_values());

    r_support::for_each_polled(XLENGTH(codes), [&, code = INTEGER(codes)](R_xlen_t i) {
      // The sign tells the two kinds of code apart. A missing code 3 was stored as -4, and ~-4
      // gives 3 back.
      code[i] = code[i] >= 0 ? ranks[code[i]] : missing_ranks_[~code[i]];
    });
    return protect.release(r_support::with_names(result, {"codes", "values", "missing_codes"}));
  }

 private:
  SEXP read_codes(SEXP x) {
    if (TYPEOF(x) == REALSXP) {
      return map_elements<double>(x, INTSXP, [this](double value) {
        // Only NaN differs from itself, and R's NA_real_ and tagged missing values are NaN too.
        return value == value ? levels_.intern(value) : note_missing(stata::missing_code_of(value));
      });
    }
    return map_elements<int>(x, INTSXP, [this](int value) {
      return value != NA_INTEGER ? levels_.intern(value) : note_missing(stata::CODE_SYSTEM_MISSING);
    });
  }

  int note_missing(stata::MissingCode code) {
    seen_[code] = true;
    return ~code;
  }

  // Returns the codes that became levels.
  SEXP rank_missing_values() {
    std::array<int, CODE_COUNT> codes{};
    std::size_t count = 0;
    // Codes that do not become levels, including all of them when missing_is_level_ is false, turn
    // into NA.
    missing_ranks_.fill(NA_INTEGER);
    for (stata::MissingCode code = 0; missing_is_level_ && code < CODE_COUNT; ++code) {
      if (!seen_[code]) continue;
      codes[count++] = code;
      if (levels_.size() + count > R_LEN_T_MAX) Rf_error("%s", columns::TOO_MANY_LEVELS);
      // Missing levels follow the numeric ones without gaps. With 5 numeric levels and codes 0 and
      // 2 seen, they get 6 and 7, and 0, 2 is returned.
      missing_ranks_[code] = static_cast<int>(levels_.size() + count);
    }
    return r_support::r_integers({codes.data(), count});
  }

  static constexpr int CODE_COUNT = stata::CODE_OTHER_NAN + 1;

  columns::NumericLevels& levels_;
  bool missing_is_level_;
  std::array<bool, CODE_COUNT> seen_{};
  std::array<int, CODE_COUNT> missing_ranks_{};
};

}  // namespace

SEXP C_quarvel_factorize_numeric(SEXP x, SEXP levels, SEXP missing_mode) {
  if (!is_integer_or_double(x) || (levels != R_NilValue && !is_integer_or_double(levels))) {
    Rf_error("internal numeric grouping requires doubles or integers");
  }
  // An argument of the wrong type or length becomes -1, which the range check below refuses.
  const int mode =
      r_support::is_vector_of(missing_mode, INTSXP, 1) ? INTEGER_ELT(missing_mode, 0) : -1;
  if (mode < MISSING_IS_NA || mode > LAST_MISSING_MODE) {
    Rf_error("internal missing mode is invalid");
  }
  r_support::Protect protect;
  // The level table sits in an R handle because an R error can jump past C++ destructors. The
  // second lambda closes it whether or not the first one raised.
  SEXP table = protect(r_support::Handle<columns::NumericLevels>::make());
  SEXP result = R_NilValue;
  r_support::unwind_protect(
      [&] {
        r_support::Handle<columns::NumericLevels>::fill(table,
                                                        std::make_unique<columns::NumericLevels>());
        Factorizer factorizer(*r_support::Handle<columns::NumericLevels>::get(table),
                              mode == MISSING_IS_LEVEL);
        result = factorizer.factorize(x, levels);
      },
      [&](bool) { r_support::Handle<columns::NumericLevels>::close(table); });
  return protect.release(result);
}

}  // namespace quarvel::r_columns
