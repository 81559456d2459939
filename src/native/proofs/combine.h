// vctrs::list_unchop() for pieces that are all plain Stata double columns.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// The pieces as one owned column: in order or, with a list of `indices`, at those 1-based rows,
// which must name each row once. R's NULL unless that is provably what `unchop` would give.
SEXP try_combine_double(SEXP pieces, SEXP indices, SEXP unchop, SEXP state, SEXP plan_dependencies);

// Combines the calling helper's `pieces` into its `result`; or, if `masked`, the `chunks` of that
// helper's caller at `mask$rows` into the caller's `value`. Answers whether it did.
bool combine_double_into_current(bool masked, SEXP combine_state_env, SEXP plan_state_env);

}  // namespace quarvel::proofs
