// The data mask of a mutation: an environment with an active binding for each column.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// Builds the mask as the helper running in `frame` would, and leaves `name` and `id` there as its
// loop would. With `publish` it also binds the mask there as `bindings`. R's NULL, with the frame
// untouched, unless the helper's code is provably unchanged. A `parent` of R's NULL is the frame's.
SEXP try_mask_bindings(SEXP frame, SEXP parent, SEXP dependencies, bool publish);

}  // namespace quarvel::proofs
