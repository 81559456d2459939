// Stands in for the package's gates, so that the tests can reach the code behind them.
#include "native/guards/gates.h"

namespace quarvel::guards {

DebugState closure_debug_state(SEXP) { return DebugState::NotDebugged; }

bool accepts_bypassed_closures(SEXP) { return true; }

bool publishes_grouped_pins() { return true; }

}  // namespace quarvel::guards
