#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// Whether the function that made the .Call is one of the two public wrappers, as they were
// captured. It asks the guard environment's `helper`, and lets that closure's errors pass.
bool wrapper_guard_holds(SEXP guard_env);

}  // namespace quarvel::guards
