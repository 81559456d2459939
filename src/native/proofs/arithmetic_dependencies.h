// Whether the functions of base R and vctrs that arithmetic on columns goes through are unchanged.
// Every argument may be any R object.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// Whether `env` sees a `.Machine` with the true `double.xmax`.
bool machine_double_xmax_intact(SEXP env);

// That, and the 21 primitives that fitting a computed result to a storage calls.
bool base_math_functions_intact(SEXP env, SEXP primitives);

inline constexpr R_xlen_t VALIDATION_FUNCTION_COUNT = 21;

// The same with the functions that validating doubles calls, compared by same(seen, expected).
bool validation_functions_intact(SEXP env, SEXP functions, bool (*same)(SEXP, SEXP));

// `captured` is the list of 16 that the package captures for scalar arithmetic.
bool scalar_public_dependencies_proof(SEXP env, SEXP captured);

// The same for the calling frame, but quicker: the closures that the bypassed closures' guard has
// pinned as `live` in `guard_env` are compared by identity.
bool scalar_public_dependencies_unchanged(SEXP captured, SEXP guard_env);

// Whether a formula's environment sees the captured `+`, for a sum, or `abs` and `-`, for a call of
// abs().
bool caller_arithmetic_unchanged(SEXP formula, SEXP captured);

}  // namespace quarvel::proofs
