// What the package's four numeric helpers, and the combining of double columns, rely on.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// The native paths. Each proves only the dependencies that it has a bit in.
enum NumericPath : unsigned {
  ScalarPath = 1,
  ComputedPath = 2,
  ConstructPath = 4,
  HoldsPath = 8,
  CombinePath = 16,
  KeptNarrowPath = 32,
  PromotedPath = 64,
  OwnedConstructPath = 128,
};

// Whether `frame` is that of the helper of one of the first four paths, which made the .Call.
bool numeric_entry_frame_proof(SEXP frame, NumericPath path);

// Whether `env` still sees what `.numeric_helper_state` lists for those paths.
bool numeric_helper_dependencies_proof(SEXP env, unsigned paths);

}  // namespace quarvel::proofs
