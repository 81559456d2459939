// R's doubles on their way into Stata columns. Every `data` is an ordinary double vector, which the
// caller protects.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/columns/cell_store.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// From best to worst.
enum class Storability { Complete, HasMissing, Unstorable };

// Whether a Stata double column holds every value just as it is.
Storability storability_of(SEXP data);

// What the values come to once all that no storage holds has become `.`.
struct ValueSurvey {
  columns::FitFlags fits = columns::FITS_EVERY_STORAGE;
  std::int64_t missing = 0;
};

// Nothing if a missing value is tagged with something other than a letter.
std::optional<ValueSurvey> survey_values(SEXP data);

// The surveyed values as a column without attributes: compact, or owned if `kind` is Double.
SEXP store_values(SEXP data, stata::NumericKind kind, const ValueSurvey& survey);

// A compact column of values that R code has already fitted, so that no range is checked. A code is
// NA where there is a value, 0 for `.`, or the letter of `.a` to `.z`.
SEXP construct_numeric_trusted(SEXP values, SEXP codes, SEXP storage, SEXP temporal);

// Records in an owned column whether it is free of missing values, and returns it.
SEXP with_no_na(SEXP column, bool no_na);

}  // namespace quarvel::proofs
