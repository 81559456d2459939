// A proof costs the same for any vector, so short ones are left to R before anything is proven.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/proofs/numeric_dependencies.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// Whether the vector that the helper of `path` is about to work on in `frame` is long enough. False
// for a path that has no helper of its own.
bool numeric_size_gate(SEXP frame, unsigned path);

}  // namespace quarvel::proofs
