// Further closures that a verb calls, which a guard environment lists beside their frozen copies.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// Whether they have been captured, and are still bound with the same parts and attributes.
bool gen_extra_unchanged(SEXP extra_env);

}  // namespace quarvel::guards
