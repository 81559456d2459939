// The library never widens a column by itself: a value that does not fit is refused, with the name
// of a storage that would hold it.
#pragma once

#include <optional>

#include "core/columns/cell_store.h"
#include "core/columns/compact_numeric.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

inline constexpr const char* NO_STORAGE_FITS = "No Stata numeric storage can represent `x`";
// For NaN that is no missing value, and the infinities, wherever they are to become cells.
inline constexpr const char* NOT_FINITE =
    "No Stata numeric storage can represent `x`; use `NA_real_` for system missing or "
    "`tagged_missing()` for `.a` through `.z`";

// Raises the error for values that a compact `kind` does not hold all of, from the
// storage_fit_flags() they share.
[[noreturn]] void refuse_stata_values(stata::NumericKind kind, columns::FitFlags holding);

// Raises unless the code is that of byte, int, long or float.
stata::NumericKind compact_kind_from_code(int code);

// The temporal kind that R code names with an integer scalar.
std::optional<stata::TemporalKind> temporal_kind_argument(SEXP temporal);

// Checks the two integer scalars that describe a new column, in the constructors' order.
columns::CompactFormat compact_format_arguments(SEXP storage, SEXP temporal);

}  // namespace quarvel::r_columns
