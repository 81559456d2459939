// Sum, minimum and maximum of a compact column, as R computes them for its doubles.
//
// Unless `na_rm`, the answer is the first missing value, or else a NaN if there is one. Each calls
// poll() between blocks and owns nothing, so the poll may leave by any means.
#pragma once

#include <optional>

#include "core/columns/compact_numeric.h"
#include "core/support/function_ref.h"

namespace quarvel::columns {

enum class Extreme { Minimum, Maximum };

double compact_sum(const CompactNumeric& column, bool na_rm, support::FunctionRef<void()> poll);

// Nothing when no value is left.
std::optional<double> compact_extreme(const CompactNumeric& column, Extreme which, bool na_rm,
                                      support::FunctionRef<void()> poll);

}  // namespace quarvel::columns
