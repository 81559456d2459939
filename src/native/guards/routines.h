// The guards' routines. A guard answers TRUE or FALSE, and FALSE for anything malformed. A guard
// environment holds, by name, what the package's R code has prepared for one guard.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::guards {

r_support::RoutineTable routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/guards/routines.def"
#undef ROUTINE

}  // namespace quarvel::guards
