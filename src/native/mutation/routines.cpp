/*
 * Lists the folder's native entry points in a static table, built from the same routines.def as
 * their declarations.
 */
#include "native/mutation/routines.h"

namespace quarvel::mutation {

r_support::RoutineTable routines() {
  static const R_CallMethodDef TABLE[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/mutation/routines.def"
#undef ROUTINE
  };
  return TABLE;
}

}  // namespace quarvel::mutation
