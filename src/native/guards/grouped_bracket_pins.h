// The 19 closures that a grouped bracket assignment would call, pinned once for the process.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// The check of a bracket append: the grouped slot pins, `function`, `match` and `identity`.
bool grouped_bracket_pins_unchanged();

// Whether `pin_env` is the pinned environment, and `function` and all 19 closures are unchanged.
bool grouped_bracket_pins_hold(SEXP pin_env);

}  // namespace quarvel::guards
