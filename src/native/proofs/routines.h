// The .Call routines that do the work of the package's R helpers once they have proven that the
// helpers, and all that these would call, are unchanged. What they cannot prove they decline, with
// FALSE or NULL, and R code does the work.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::proofs {

r_support::RoutineTable routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/proofs/routines.def"
#undef ROUTINE

}  // namespace quarvel::proofs
