// The routines that change data frames in place. Locations and rows count from 1, and `rows` may be
// NULL for all of them.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::mutation {

r_support::RoutineTable routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/mutation/routines.def"
#undef ROUTINE

}  // namespace quarvel::mutation
