// What the grouped fast paths pin, each set at most once for the process: the operators, the names
// that must stay unbound, and the table of public functions.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// Once disabled, for good, every check below fails.
bool grouped_enabled();
void disable_grouped();

// The pinned `+`, or R's NULL until the operators are pinned.
SEXP pinned_plus();

// Whether the absent names are still unbound and every pin of the table holds. The table has
// primitives only, so there is nothing that a quicker check could leave out.
bool grouped_pins_hold();

// The pins of `identical` and `obj_address` alone.
bool grouped_rebind_pins_hold();

// Whether the table has the 14 functions that a bracket append bypasses, every pin holds, and
// `unique.character` is nowhere defined.
bool grouped_slot_pins_hold();

}  // namespace quarvel::guards
