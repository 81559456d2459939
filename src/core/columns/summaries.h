// Sum, minimum and maximum of a compact column, as R computes them for its doubles. Each calls
// poll() between blocks, which may throw.
#pragma once

#include <optional>

#include "core/columns/compact_numeric.h"
#include "core/support/function_ref.h"

namespace quarvel::columns {

enum class Extreme { Minimum, Maximum };

// Of the values that are not missing. Which NaN a sum of missing values gives depends on R's
// release, so R adds those up itself.
double compact_sum(const CompactNumeric& column, support::FunctionRef<void()> poll);

// Unless `na_rm`, the first missing value, or else the last NaN, if there is one. Nothing when no
// value is left.
std::optional<double> compact_extreme(const CompactNumeric& column, Extreme which, bool na_rm,
                                      support::FunctionRef<void()> poll);

}  // namespace quarvel::columns
