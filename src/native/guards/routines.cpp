/*
 * Builds the table of routines by expanding routines.def, the same list from which the header
 * declares them.
 */
#include "native/guards/routines.h"

namespace quarvel::guards {

r_support::RoutineTable routines() {
  static const R_CallMethodDef table[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/guards/routines.def"
#undef ROUTINE
  };
  return table;
}

}  // namespace quarvel::guards
