// A proof costs the same for any vector, so short ones are left to R before anything is proven.
#pragma once

#include "native/proofs/numeric_dependencies.h"
#include "native/support/probes.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// In rows. At 0 there is no gate, and nothing is counted.
inline ModeSwitch<int> size_minimum(2048);

// Whether the vector that the helper of `path` is about to work on in `frame` is long enough. False
// for a path that has no helper of its own.
bool numeric_size_gate(SEXP frame, unsigned path);

// How often each helper's vector was too short, could not be measured, or passed.
SEXP numeric_size_stats(bool then_reset);

}  // namespace quarvel::proofs
