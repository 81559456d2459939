// Capturing a wide data frame before it is mutated. Each function stands in for the R helper that
// calls it, answers whether it did, and counts why not.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// Binds the helper's `columns` to a new list of the columns of its `data`.
bool capture_shell(SEXP dependencies);

// Fills the helper's `state` with a first generation of each of its `columns`.
bool capture_initial(SEXP dependencies);

}  // namespace quarvel::proofs
