#include "native/columns/routines.h"

namespace quarvel::r_columns {

r_support::RoutineTable column_routines() {
  static const R_CallMethodDef ROUTINES[] = {
#define ROUTINE QUARVEL_ROUTINE_ENTRY
#include "native/columns/routines.def"
#undef ROUTINE
  };
  return ROUTINES;
}

}  // namespace quarvel::r_columns
