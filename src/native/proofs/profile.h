// A profile: the expected functions of a list, captured once behind an external pointer so that
// later proofs need not compare their source again.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::proofs {

// The profile of the first `count` elements of an ordinary list that has as many. R's NULL unless
// each is a primitive or a compiled closure that can be examined.
SEXP capture_profile(SEXP functions, R_xlen_t count);

// Whether `profile` is one, made of the first `count` elements of that very list.
bool is_profile_of(SEXP profile, SEXP functions, R_xlen_t count);

// R's NULL when `profile` is none, or has no such 0-based entry.
SEXP captured_function(SEXP profile, R_xlen_t index);

// Whether `function` has the captured environment, formals and byte code. Counts a match.
bool function_matches_capture(SEXP function, SEXP captured);

}  // namespace quarvel::proofs
