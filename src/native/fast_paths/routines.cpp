/*
 * Builds the table of native routines from routines.def, in static storage that outlives the call.
 */
#include "native/fast_paths/routines.h"

namespace quarvel::fast_paths {

r_support::RoutineTable routines() {
  static const R_CallMethodDef TABLE[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/fast_paths/routines.def"
#undef ROUTINE
  };
  return TABLE;
}

}  // namespace quarvel::fast_paths
