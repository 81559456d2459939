#include "native/guards/gates.h"

namespace quarvel::guards {

// R's interface has no way to read the flag.
DebugState closure_debug_state(SEXP) { return DebugState::Unknown; }

bool accepts_bypassed_closures(SEXP) { return false; }

bool publishes_grouped_pins() { return false; }

}  // namespace quarvel::guards
