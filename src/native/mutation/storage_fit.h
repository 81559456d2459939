// Whether numbers fit a Stata storage, and what they become in it. Nothing here widens a column:
// a refusal names a storage that would do, and the package's R code decides.
#pragma once

#include <cstddef>

#include "core/columns/compact_numeric.h"
#include "core/support/function_ref.h"
#include "native/columns/fitting.h"
#include "native/mutation/values.h"
#include "rapi/r.h"

namespace quarvel::mutation {

inline constexpr const char* NOT_FINITE_VALUES =
    "`values` cannot contain `NaN` or infinities; use `NA_real_` for Stata system missing";

// Encodes the numbers as consecutive cells, raising at the first that does not fit. Returns how
// many are missing.
R_xlen_t encode_cells(const columns::CompactFormat& format, Numbers numbers, std::byte* cells);

// Raises unless x, a number or any NA, fits a cell.
void compact_cell_fits(const columns::CompactFormat& format, double x);

// Raises as encode_cells() does, at the first value that does not fit.
void check_cells_fit(const columns::CompactFormat& format, const NumericValues& values);

// Raises unless every value fits, naming the narrowest storage that holds them all.
void check_values_fit_storage(const columns::CompactFormat& format, const NumericValues& values);

// What a column of this format would give back for the numbers, raising as encode_cells() does.
void round_trip_numbers(const columns::CompactFormat& format, Numbers numbers, double* results);

enum class DoubleFault { NotANumber, Infinite, OutOfRange };

// Copies the numbers for a column of Stata doubles, with each missing value in its usual bits, and
// reports those that it cannot hold.
void store_doubles(stata::TemporalKind temporal, Numbers numbers, double* results,
                   support::FunctionRef<void(DoubleFault)> report);

// Whether x is a missing value, or a number that the storage holds without rounding.
bool fits_exactly(stata::NumericKind kind, double x);

}  // namespace quarvel::mutation
