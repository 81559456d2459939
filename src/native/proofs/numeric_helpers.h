// The native forms of the package's four numeric helpers.
//
// With an `env` of R's NULL, the helper itself must be the caller. Its arguments are read from its
// frame, the result is bound there as `native`, and the answer is TRUE, or FALSE if R must do the
// work. With an environment, the dependencies are proven from there and the answer is the result
// without its class, or R's NULL.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// `.dta_arith_base`: a column plus or minus a number. `declared` is the expected
// `.declared_dta_storage`, a call of which is understood as the argument `minimum`.
SEXP scalar_arithmetic(SEXP x, SEXP y, SEXP env, SEXP declared, SEXP captured);

// `.dta_computed`: doubles in the smallest storage from `minimum` up that holds them. The result
// for an environment is list(column, storage).
SEXP computed_numeric(SEXP result, SEXP env, SEXP declared, SEXP primitives);

// `.construct_dta_numeric`: doubles as an owned column, if a Stata double holds them all.
SEXP construct_double(SEXP x, SEXP env, SEXP functions);

// `.dta_storage_holds`: TRUE if a Stata double holds them all. It binds nothing.
SEXP double_fits(SEXP doubles, SEXP env, SEXP functions);

}  // namespace quarvel::proofs
