// The .Call routines of column storage. Where a line says "or NULL", the routine declines input
// that it does not handle, and R code does the work.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

r_support::RoutineTable column_routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/columns/routines.def"
#undef ROUTINE

}  // namespace quarvel::r_columns
