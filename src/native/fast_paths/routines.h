// The fast paths' routines. A path does natively what one narrow form of a verb does in R, once its
// guards have shown that the R code it bypasses is the expected one. It declines with FALSE or
// NULL, and the package's R code then does the work. A `reset` that is not FALSE zeroes the
// counters.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

r_support::RoutineTable routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/fast_paths/routines.def"
#undef ROUTINE

}  // namespace quarvel::fast_paths
