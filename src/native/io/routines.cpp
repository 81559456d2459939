/*
 * Builds the .Call registration table from routines.def, the list that also declares the routines.
 */
#include "native/io/routines.h"

namespace quarvel::io {

r_support::RoutineTable routines() {
  static const R_CallMethodDef table[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/io/routines.def"
#undef ROUTINE
  };
  return table;
}

}  // namespace quarvel::io
