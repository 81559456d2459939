// Capturing a wide data frame before it is mutated. Each function stands in for the R helper that
// calls it, answers whether it did, and counts why not.
#pragma once

#include "native/support/probes.h"
#include "rapi/r.h"

namespace quarvel::proofs {

enum CaptureMode { ShellCapture = 1, InitialCapture = 2, BothCaptures = 3 };
inline ModeSwitch<int> capture_mode(BothCaptures);

// Binds the helper's `columns` to a new list of the columns of its `data`.
bool capture_shell(SEXP dependencies);

// Fills the helper's `state` with a first generation of each of its `columns`.
bool capture_initial(SEXP dependencies);

SEXP capture_stats(bool then_reset);

}  // namespace quarvel::proofs
