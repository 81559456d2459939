// The 29 base functions that the fast paths bypass, against the list frozen by the package.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// How as.list.default is compared with its frozen copy.
enum class Depth { Shallow, Deep };

// Whether base binds the profile `live` of `guard_env`, which is built on first use, and dispatch
// from the quosure's environment reaches the default methods.
bool base_guard(SEXP guard_env, SEXP quosure, Depth depth);

// Whether `profile` is a list of 29 whose primitives base still binds.
bool base_primitives_unchanged(SEXP profile);

// Whether the default methods of a list of 29 are the registered ones, and `caller` sees none that
// would come before them.
bool default_methods_unchanged(SEXP profile, SEXP caller);

// Base's table of registered methods, or R's NULL.
SEXP base_methods_table();

}  // namespace quarvel::guards
