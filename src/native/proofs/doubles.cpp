/*
 * Surveys double vectors and turns them into Stata columns. A survey finds which storages hold
 * every number and how many values are missing; from it a caller picks a kind, and the storing
 * functions then rely on the survey instead of checking ranges again. A second route skips the
 * survey and builds a compact column from a vector of values and a parallel vector of missing
 * codes.
 */
#include "native/proofs/doubles.h"

#include <span>

#include "core/stata/cell_encoding.h"
#include "native/columns/cell_reader.h"
#include "native/columns/compact.h"
#include "native/columns/fitting.h"
#include "native/columns/owned.h"
#include "native/columns/vectors.h"
#include "native/support/objects.h"
#include "native/support/plain.h"

namespace quarvel::proofs {
namespace {

constexpr bool is_stata_number(double x) {
  return stata::is_representable_as(stata::NumericKind::Double, x);
}

// Cheaper than asking every storage about every number, and as good: the ranges have no gaps.
class NumberRange {
 public:
  // Takes numbers only: missing values must be sorted out beforehand, as they would distort the
  // bounds.
  void add(double x) {
    lowest_ = std::min(lowest_, x);
    highest_ = std::max(highest_, x);
    whole_ = whole_ && stata::is_representable_as(stata::NumericKind::Long, x);
  }

  // A storage must hold both bounds, and unless every number is a whole one within Long's range,
  // only Float and Double stay possible. So 2.5 rules out the integer storages although its
  // bounds, 0 and 2.5, might not, and so does 3e9, which is whole but too large for Long. A block
  // without numbers keeps both bounds at 0 and rules out nothing.
  columns::FitFlags fits() const {
    constexpr columns::FitFlags FRACTIONAL = columns::fit_flag(stata::NumericKind::Float) |
                                             columns::fit_flag(stata::NumericKind::Double);
    return columns::storage_fit_flags(lowest_) & columns::storage_fit_flags(highest_) &
           (whole_ ? columns::FITS_EVERY_STORAGE : FRACTIONAL);
  }

 private:
  double lowest_ = 0;  // which every storage holds
  double highest_ = 0;
  bool whole_ = true;
};

// `survey` must come from this same `data`: its count of missing values decides what the column
// records about them, without another look at the values.
SEXP store_doubles(SEXP data, const ValueSurvey& survey) {
  r_support::Protect protect;
  SEXP stored = protect(r_columns::allocate_to_fill(REALSXP, XLENGTH(data)));
  const double* from = REAL_RO(data);
  double* to = REAL(stored);
  r_support::for_each_polled(XLENGTH(data),
                             [=](R_xlen_t i) { to[i] = columns::classify_double(from[i]).value; });
  return protect.release(with_no_na(r_columns::owned_adopt_double(stored), survey.missing == 0));
}

SEXP store_cells(SEXP data, stata::NumericKind kind, const ValueSurvey& survey) {
  r_support::Protect protect;
  const R_xlen_t length = XLENGTH(data);
  SEXP payload = protect(
      r_columns::allocate_compact_cells(length, kind, "computed Stata numeric vector is too long"));
  const double* from = REAL_RO(data);
  // The survey chose a storage that holds every number; the rest become `.`, as they do in doubles.
  stata::visit_compact_coding(kind, [&]<class Coding>(Coding) {
    // The payload is a raw vector, written here in cells of the coding's own width. Each block
    // goes to the offset it was read from, so blocks do not depend on one another.
    auto* const cells = reinterpret_cast<typename Coding::Cell*>(RAW(payload));
    r_support::for_each_polled_block(length, [&](R_xlen_t begin, R_xlen_t end) {
      stata::encode_cells<Coding>(std::span(from + begin, from + end), cells + begin,
                                  stata::SameUnits{});
    });
  });
  return protect.release(r_columns::wrap_compact_numeric(payload, length, {kind}, survey.missing));
}

template <class Coding>
typename Coding::Cell trusted_cell(const r_columns::NumericCellReader& values,
                                   const r_columns::NumericCellReader& codes, R_xlen_t i) {
  // Without a direct pointer to the codes, each one is fetched from the vector itself.
  const int code = codes.integers != nullptr ? codes.integers[i] : INTEGER_ELT(codes.vector, i);
  // NA must be dealt with first: it says that `values` has a number here, and the check below
  // would take it for an invalid code.
  if (code == NA_INTEGER)
    return columns::unchecked_cell<Coding>(r_columns::read_numeric_value(values, i));
  if (code != stata::CODE_SYSTEM_MISSING && !stata::is_tag_letter(code)) {
    Rf_error("invalid trusted Stata numeric missing code");
  }
  return Coding::missing_cell(stata::to_cell_missing_code(code));
}

}  // namespace

// Each block is searched for its first value that is not a Stata number, and only from there on is
// the wider question of storability asked. For 1, 2, NA the search stops at NA, which clears
// `complete` for good, and just that element is tested further.
Storability storability_of(SEXP data) {
  const double* values = REAL_RO(data);
  bool complete = true;
  const bool storable =
      r_support::all_polled_blocks(XLENGTH(data), [&](R_xlen_t begin, R_xlen_t end) {
        const double* other = std::find_if_not(values + begin, values + end, is_stata_number);
        complete = complete && other == values + end;
        return std::all_of(other, values + end,
                           [](double x) { return columns::double_is_storable(x); });
      });
  if (!storable) return Storability::Unstorable;
  return complete ? Storability::Complete : Storability::HasMissing;
}

std::optional<ValueSurvey> survey_values(SEXP data) {
  const double* values = REAL_RO(data);
  ValueSurvey survey;
  const bool valid = r_support::all_polled_blocks(XLENGTH(data), [&](R_xlen_t begin, R_xlen_t end) {
    NumberRange range;
    for (const double value : std::span(values + begin, values + end)) {
      if (is_stata_number(value)) {
        range.add(value);
      } else if (columns::classify_double(value).invalid_tag) {
        // One wrongly tagged value voids the whole survey, and what was counted so far is
        // discarded.
        return false;
      } else {
        ++survey.missing;
      }
    }
    // A storage survives only if every block allows it. If one block holds 200, too large for a
    // Stata byte, and another holds 0.5, which no integer storage takes, Float and Double are
    // left.
    survey.fits &= range.fits();
    return true;
  });
  return valid ? std::optional(survey) : std::nullopt;
}

SEXP store_values(SEXP data, stata::NumericKind kind, const ValueSurvey& survey) {
  return is_compact(kind) ? store_cells(data, kind, survey) : store_doubles(data, survey);
}

SEXP construct_numeric_trusted(SEXP values, SEXP codes, SEXP storage, SEXP temporal) {
  // A length of -1, which no vector has, stands for `values` of another type, so that XLENGTH() is
  // asked of doubles only.
  const R_xlen_t length = r_support::has_type(values, REALSXP) ? XLENGTH(values) : -1;
  if (!r_support::is_vector_of(codes, INTSXP, length)) {
    Rf_error("invalid trusted Stata numeric construction buffers");
  }
  const columns::CompactFormat format = r_columns::compact_format_arguments(storage, temporal);
  r_support::Protect protect;
  SEXP payload = protect(r_columns::allocate_compact_cells(length, format.kind));
  const r_columns::NumericCellReader value_reader =
      r_columns::open_numeric_reader(values, length, protect);
  const r_columns::NumericCellReader code_reader =
      r_columns::open_numeric_reader(codes, length, protect);
  void* cells = RAW(payload);
  stata::visit_compact_coding(format.kind, [&]<class Coding>(Coding) {
    r_support::for_each_polled(length, [&](R_xlen_t i) {
      columns::store_cell(cells, i, trusted_cell<Coding>(value_reader, code_reader, i));
    });
  });
  // Counted from the cells: a value that was wrongly trusted may have landed on a missing one.
  return protect.release(
      r_columns::wrap_compact_numeric(payload, length, format, columns::UNKNOWN_MISSING_COUNT));
}

// The claim is taken on the caller's word; no value is read here.
SEXP with_no_na(SEXP column, bool no_na) {
  r_columns::owned_state(column).no_na = r_columns::fact_of(no_na);
  return column;
}

}  // namespace quarvel::proofs
