// The 19 closures that a grouped bracket assignment would call, pinned once for the process.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// The check of a bracket append: the grouped slot pins, `function`, `match` and `identity`.
bool grouped_bracket_pins_unchanged();

// Whether `pin_env` is the pinned environment, and `function` and all 19 closures are unchanged.
bool grouped_bracket_pins_hold(SEXP pin_env);

// The classes that a double column may have, as 16 strings, or R's NULL until the pins are taken.
// Those of the narrow storages come last.
SEXP pinned_column_classes();
inline constexpr R_xlen_t PINNED_WIDE_CLASS_COUNT = 12;

}  // namespace quarvel::guards
