// The .Call routines that read and write files.
#pragma once

#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel::io {

r_support::RoutineTable routines();

#define ROUTINE QUARVEL_DECLARE_ROUTINE
#include "native/io/routines.def"
#undef ROUTINE

}  // namespace quarvel::io
