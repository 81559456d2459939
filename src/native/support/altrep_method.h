// ALTREP methods as R calls them.
#pragma once

#include "native/support/boundary.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// Registers `Method` with one of R's setters, behind the exception boundary that QUARVEL_ROUTINE
// gives a routine: as in `set_method<numeric_elt>(R_set_altreal_Elt_method, numeric_class)`. Every
// method goes in this way, so that none can let an exception reach R; `make lint` refuses a setter
// called directly.
template <auto Method, class Setter>
void set_method(Setter set, R_altrep_class_t altrep_class) {
  set(altrep_class, guarded<Method>);
}

}  // namespace quarvel::r_support
