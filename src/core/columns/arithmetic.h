// Adding a number to a column, or subtracting one from the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/columns/cell_store.h"
#include "core/columns/compact_numeric.h"

namespace quarvel::columns {

// cell + constant, constant - cell if reversed, or cell - constant. The constant is finite.
struct ScalarOperation {
  double constant;
  bool reversed;
  bool add;
};

// A result is `.` if its input is any missing value, or if no Stata double holds it.

// Writes the results of rows [begin, end) into those rows of `output`: cells of `target` in the
// modern coding, or R's doubles. Gives the number missing, or nothing if a result does not fit.
std::optional<std::int64_t> scalar_arithmetic_region(const CompactNumeric& column,
                                                     std::size_t begin, std::size_t end,
                                                     const ScalarOperation& operation,
                                                     stata::NumericKind target, void* output);

// The storages that hold all results of those rows.
FitFlags result_fit_flags_region(const CompactNumeric& column, std::size_t begin, std::size_t end,
                                 const ScalarOperation& operation);

// From R's doubles to R's doubles. Answers whether no result is missing.
bool scalar_arithmetic_doubles(std::span<const double> values, const ScalarOperation& operation,
                               double* output);

}  // namespace quarvel::columns
